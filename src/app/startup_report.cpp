/*
 * Reports a failed start first on standard error, with the error unchanged, and then in a modal
 * box where its known opening is put into Russian.
 */
#include "app/startup_report.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <cstdio>
#include <utility>

#include "app/app_config.h"
#include "app/qt_text.h"

namespace talmira::app {
namespace {

// The keys must match the start of the error texts letter for letter; an error that matches none
// is shown as it came.
constexpr std::pair<std::string_view, std::string_view> kFixedParts[] = {
    {"app data dir must resolve", "Не удалось найти папку для данных программы"},
    {"failed to create app data dir", "Не удалось создать папку для данных программы"},
    {"failed to open sqlite database", "Не удалось открыть базу данных"},
    {"failed to set busy_timeout", "Не удалось настроить базу данных"},
    {"failed to init schema", "Не удалось подготовить базу данных"},
};

// Platforms that draw nowhere a person looks.
bool has_display() {
    // The platform name is known only once the application object exists.
    const QString platform = QGuiApplication::platformName();
    return platform != QStringLiteral("offscreen") && platform != QStringLiteral("minimal");
}

}  // namespace

std::string startup_failure_text(std::string_view error) {
    // "failed to init schema: disk full" keeps its tail from the colon on, giving "Не удалось
    // подготовить базу данных: disk full". Requiring ": " right after the key keeps it from
    // matching part of a longer phrase.
    for (const auto& [english, russian] : kFixedParts)
        if (error.starts_with(english) && error.substr(english.size()).starts_with(": "))
            return std::string(russian) + std::string(error.substr(english.size()));
    return std::string(error);
}

void report_startup_failure(const std::string& error) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::fflush(stderr);
    if (!has_display()) return;
    QMessageBox box(QMessageBox::Critical, qtext(kProductName),
                    QStringLiteral("Тальмира не запустилась."), QMessageBox::Ok);
    box.setInformativeText(qtext(startup_failure_text(error)));
    // Runs its own event loop, so the box works before the application's loop has started.
    box.exec();
}

}  // namespace talmira::app
