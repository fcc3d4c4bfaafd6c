/*
 * Builds the Qt dialogs the page asks for from JSON arguments. Each function reads its arguments
 * first, so a bad one is answered with an error naming the operation before any widget exists. The
 * dialog is then allocated on the heap with WA_DeleteOnClose and frees itself once closed; no
 * pointer to it is kept here. Where the user's choice matters, a copy of the reply travels in the
 * handler for `finished`.
 */
#include "app/dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "app/app_config.h"
#include "app/args.h"
#include "app/qt_text.h"
#include "core/commands.h"

namespace talmira::app {
namespace {

// A box lays out all of its text at once: a page that shows megabytes would freeze the
// window for minutes. No one reads past the first screenful anyway.
constexpr qsizetype kMaxBoxText = 4000;

// Text of up to 4000 UTF-16 units passes unchanged; longer text becomes at most 4000 units plus
// the ellipsis, so 4001 in total.
QString box_text(const std::string& message) {
    QString text = qtext(message);
    if (text.size() <= kMaxBoxText) return text;
    qsizetype cut = kMaxBoxText;
    // A high surrogate at index 3999 has its low half at index 4000, outside the cut. Stepping
    // back to 3999 drops both halves together.
    if (text.at(cut - 1).isHighSurrogate()) --cut;  // never half a character
    return text.left(cut) + QStringLiteral("…");
}

QString title_or_product(const std::optional<std::string>& title) {
    return title ? box_text(*title) : qtext(kProductName);
}

// An absent kind compares unequal to both words, so it gets the information icon, as does a word
// not listed here.
QMessageBox::Icon icon_for(const std::optional<std::string>& kind) {
    if (kind == "warning") return QMessageBox::Warning;
    if (kind == "error") return QMessageBox::Critical;
    return QMessageBox::Information;
}

}  // namespace

void open_file_dialog(QWidget& parent, const Json& args, const Reply& answer) {
    auto directory = optional_bool(args, "directory", false);
    auto multiple = optional_bool(args, "multiple", false);
    auto title = optional_string(args, "title");
    auto start = optional_string(args, "defaultPath");
    // This tests whether reading succeeded, not the values: an absent argument passes. If several
    // are bad, the first in this order is the one reported.
    if (!directory || !multiple || !title || !start) {
        const std::string& why = !directory  ? directory.error()
                                 : !multiple ? multiple.error()
                                 : !title    ? title.error()
                                             : start.error();
        return answer(std::unexpected(invalid_args_text("plugin:dialog|open", why)));
    }
    // `title` holds an optional inside an expected: the first star yields the optional, the second
    // the string. Without a title the dialog gets a null caption.
    auto* dialog = new QFileDialog(&parent, *title ? qtext(**title) : QString());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (*start) dialog->setDirectory(qtext(**start));
    if (*directory) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog->setFileMode(*multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    // Copied out because the handler runs after this function's locals are gone. With `directory`
    // and `multiple` both true the picker still takes one folder, but the answer is an array
    // holding that one path.
    const bool many = *multiple;
    // Cancelling also emits `finished`, so the page gets its null then too. Using the dialog as
    // the context object ties the connection to the dialog's lifetime.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer, many](int result) {
        if (result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
            return answer(Json(nullptr));
        Json chosen = Json::array();
        for (const QString& path : dialog->selectedFiles())
            chosen.push_back(utf8(QDir::toNativeSeparators(path)));
        // `front()` needs a non-empty array, which the selection check at the top of the handler
        // ensures.
        answer(many ? chosen : chosen.front());
    });
    dialog->open();
}

void show_message(QWidget& parent, const Json& args, const Reply& answer) {
    auto message = required_string(args, "message");
    auto title = optional_string(args, "title");
    auto kind = optional_string(args, "kind");
    if (!message || !title || !kind)
        return answer(
            std::unexpected(invalid_args_text("plugin:dialog|message", !message ? message.error()
                                                                       : !title ? title.error()
                                                                                : kind.error())));
    auto* box = new QMessageBox(icon_for(*kind), title_or_product(*title), box_text(*message),
                                QMessageBox::Ok, &parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Non-modal, so the main window stays usable while the message is open; the answer below does
    // not wait for the user either.
    box->setWindowModality(Qt::NonModal);
    box->show();
    answer(Json(nullptr));
}

void ask_yes_no(QWidget& parent, const Json& args, const Reply& answer) {
    auto message = required_string(args, "message");
    auto title = optional_string(args, "title");
    if (!message || !title)
        return answer(std::unexpected(invalid_args_text(
            "plugin:dialog|confirm", !message ? message.error() : title.error())));
    auto* box = new QMessageBox(QMessageBox::Question, title_or_product(*title), box_text(*message),
                                QMessageBox::Yes | QMessageBox::No, &parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setDefaultButton(QMessageBox::No);
    // Esc or the window's close button counts as a click on No. The handler can therefore judge by
    // the clicked button alone and ignore the result code.
    box->setEscapeButton(QMessageBox::No);
    QObject::connect(box, &QDialog::finished, box, [box, answer](int) {
        answer(Json(box->clickedButton() == box->button(QMessageBox::Yes)));
    });
    box->open();
}

}  // namespace talmira::app
