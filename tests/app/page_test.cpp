// The real page in a real web engine view: the bridge object, the injected alert, confirm,
// link opener and Notification, the policy, and the navigation rules.
#include <gtest/gtest.h>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "app/app_config.h"
#include "app/main_window.h"
#include "app/qt_text.h"
#include "app/web_page.h"
#include "test_support.h"

namespace talmira::app::test {

// Stands in for the system's URL handlers, so nothing is really opened.
class UrlRecorder : public QObject {
    Q_OBJECT
  public:
    // Qt finds the handler by its name "open" when an address is opened, so that slot must keep
    // its name and take one QUrl. The registration is global to the process and replaces whatever
    // handled the scheme before.
    UrlRecorder() {
        for (const char* scheme : kSchemes)
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    // The global table still points at this object, so its schemes are withdrawn before it is
    // gone. In a test that makes one recorder per case, this also clears the way for the next one.
    ~UrlRecorder() override {
        for (const char* scheme : kSchemes)
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    // Addresses in the order they were opened. It is filled from the event loop, so a test that
    // expects an entry has to wait for it.
    QStringList opened;

  public slots:
    void open(const QUrl& url) { opened << url.toString(); }

  private:
    // file and ftp are listed although no test expects them to open: if the page let one through,
    // it would be recorded here and fail the test instead of starting a real program.
    static constexpr const char* kSchemes[] = {"http", "https", "mailto", "tel", "file", "ftp"};
};

namespace {

// Each test gets its own rig and a visible window with a loaded page, so globals that one test
// leaves in the page cannot reach another.
class Page : public testing::Test {
  protected:
    // A failed ASSERT here keeps the test body from running, so the tests may use the bridge at
    // once without checking that the page has loaded.
    void SetUp() override {
        rig_ = std::make_unique<BridgeRig>(true);
        window().show();
        ASSERT_TRUE(wait_page_ready(page()));
    }
    // The cast is unchecked: it relies on SetUp having built the rig with the real window.
    MainWindow& window() { return static_cast<MainWindow&>(*rig_->window); }
    WebPage& page() { return *window().page(); }

    // Polls the application's top-level widgets until a visible one of type T appears. It returns
    // null when the wait runs out, so callers assert on the result. With several visible, the last
    // one in the list wins, which is why tests close a box before they wait for another.
    template <class T>
    T* wait_for_top_level() {
        T* found = nullptr;
        wait_until([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) found = t;
            return found != nullptr;
        });
        return found;
    }

    std::unique_ptr<BridgeRig> rig_;
};

TEST_F(Page, InvokesTheAppCommands) {
    // The script turns the empty list into the text [], and await_js gives its result as JSON
    // again, hence the second pair of quotes around the expected value.
    EXPECT_EQ(
        await_js(page(),
                 QStringLiteral("window.__TALMIRA__.invoke('list_backups').then(JSON.stringify)"))
            .json,
        QStringLiteral("\"[]\""));
    // An operation the page may not use rejects the promise. await_js then reports ok as false and
    // puts the error's text, unquoted, in json.
    const Answer refused = await_js(
        page(),
        QStringLiteral(
            "window.__TALMIRA__.invoke('plugin:fs|read_text_file', {path: '/etc/passwd'})"));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.json,
              QStringLiteral("Внутренняя ошибка программы: operation plugin:fs|read_text_file is "
                             "not permitted for this page"));
    // The call leaves out `limit`, and the error has to name that field so that a mistake in the
    // page's code can be found from the text alone.
    const Answer malformed =
        await_js(page(), QStringLiteral("window.__TALMIRA__.invoke('get_history', {id: 'x'})"));
    EXPECT_FALSE(malformed.ok);
    EXPECT_TRUE(malformed.json.contains(QStringLiteral("limit"))) << malformed.json.toStdString();
}

// A command's refusal reaches the page as an Error: its text as the message, and the word of
// its reason, which the page decides by.
TEST_F(Page, ARefusalCarriesItsReason) {
    // The catch turns the rejection into an ordinary value, so ok is true here even though the
    // command was refused. Without it only the error's text would come back and `reason` could not
    // be checked.
    const Answer refused = await_js(
        page(), QStringLiteral("window.__TALMIRA__.invoke('add_backup', {new: {name: 'a', path: "
                               "'relative/path', schedule: 'daily'}}).catch((e) => ({message: "
                               "e.message, reason: e.reason}))"));
    ASSERT_TRUE(refused.ok) << refused.json.toStdString();
    const Json j = Json::parse(refused.json.toStdString());
    EXPECT_EQ(j["message"], "Укажите полный путь к папке — относительный путь не подходит");
    EXPECT_EQ(j["reason"], "path_refused");
}

// Uses its own rig rather than the fixture, because the fixture waits until the page is ready, and
// this test is about calls made before that.
TEST(PageStart, CallsMadeBeforeTheChannelIsUpAreQueued) {
    BridgeRig rig(true);
    auto& window = static_cast<MainWindow&>(*rig.window);
    window.show();
    ASSERT_NE(window.page(), nullptr);
    WebPage& page = *window.page();
    // Runs right after the bridge script, before the channel can have connected.
    QWebEngineScript early;
    early.setInjectionPoint(QWebEngineScript::DocumentCreation);
    // Scripts in other worlds have globals of their own. In the main world this script sees the
    // page's window, and run_js can read `__early` back from it.
    early.setWorldId(QWebEngineScript::MainWorld);
    early.setSourceCode(QStringLiteral(
        "window.__early = [];"
        "window.__TALMIRA__.invoke('plugin:app|name').then(v => window.__early.push(v));"
        "window.__TALMIRA__.invoke('list_backups').then(v => "
        "window.__early.push(JSON.stringify(v)));"));
    // An inserted script only takes effect when a document is created, so the page is loaded once
    // more to run it.
    page.scripts().insert(early);
    page.triggerAction(QWebEnginePage::Reload);
    EXPECT_TRUE(wait_until([&] {
        // A poll may still reach the old document, where `__early` is undefined; the first half of
        // the condition keeps that from being a script error.
        return run_js(page, QStringLiteral("window.__early && window.__early.length === 2"))
            .toBool();
    }));
    // The order shows that the queued calls were answered in the order they were made. The list is
    // stringified in the script because an empty array would vanish in join: the text would end
    // after the comma.
    EXPECT_EQ(run_js(page, QStringLiteral("window.__early.join(',')")).toString(),
              QStringLiteral("Тальмира,[]"));
}

TEST_F(Page, EventsReachListenersUntilTheyUnlisten) {
    run_js(page(), QStringLiteral("window.__heard = []; true"));
    // Waiting for listen to resolve means the listener is in place before the first event is
    // posted. The id it resolves with is what unlisten needs later.
    await_js(page(), QStringLiteral("window.__TALMIRA__.listen('backup-checked', p => "
                                    "window.__heard.push(p)).then(id => window.__id = id)"));
    // The payload is JSON text: this literal is the JSON string "id-\"1", which the listener must
    // hear as id-"1. The inner quote shows that the payload survives the way into the page without
    // being broken or escaped twice.
    rig_->bridge.post_page_event("backup-checked", "\"id-\\\"1\"");
    rig_->bridge.post_page_event("other", "\"x\"");
    EXPECT_TRUE(wait_until(
        [&] { return run_js(page(), QStringLiteral("window.__heard.length")).toInt() == 1; }));
    EXPECT_EQ(run_js(page(), QStringLiteral("window.__heard[0]")).toString(),
              QStringLiteral("id-\"1"));

    // With the listener gone, id-2 must leave no trace. The new listener marks what it hears with
    // "again:", so the final text shows which of the two heard an event.
    await_js(page(), QStringLiteral("window.__TALMIRA__.unlisten('backup-checked', window.__id)"));
    await_js(page(), QStringLiteral("window.__TALMIRA__.emit('backup-checked', 'id-2')"));
    await_js(
        page(),
        QStringLiteral(
            "window.__TALMIRA__.listen('backup-checked', p => window.__heard.push('again:' + p))"));
    // Only the second listener may hear id-3. If the first were still registered, id-2 and an
    // unmarked id-3 would also be in the list, and the joined text below would differ.
    await_js(page(), QStringLiteral("window.__TALMIRA__.emit('backup-checked', 'id-3')"));
    EXPECT_TRUE(wait_until(
        [&] { return run_js(page(), QStringLiteral("window.__heard.length")).toInt() == 2; }));
    EXPECT_EQ(run_js(page(), QStringLiteral("window.__heard.join(',')")).toString(),
              QStringLiteral("id-\"1,again:id-3"));
}

TEST_F(Page, ThePolicyIsInForce) {
    // A policy in a meta element governs only what comes after it in the document, so it has to be
    // the first element of the head.
    EXPECT_EQ(
        run_js(page(), QStringLiteral("document.head.firstElementChild.getAttribute('http-equiv')"))
            .toString(),
        QStringLiteral("Content-Security-Policy"));
    // Tries four things in one go: a script from outside, an inline script, a fetch to another
    // host and a style set through the DOM. The first three must be reported as violations, the
    // last must work. Hosts under .invalid never resolve, so nothing could load from them even
    // without a policy.
    run_js(page(), QStringLiteral("window.__violations = [];"
                                  "document.addEventListener('securitypolicyviolation', e => "
                                  "window.__violations.push(e.effectiveDirective));"
                                  "const outside = document.createElement('script'); outside.src = "
                                  "'https://example.invalid/x.js';"
                                  "document.head.appendChild(outside);"
                                  "const inline = document.createElement('script'); "
                                  "inline.textContent = 'window.__ran = true';"
                                  "document.head.appendChild(inline);"
                                  "fetch('https://example.invalid/data').catch(() => {});"
                                  "const styled = document.createElement('div'); styled.id = "
                                  "'styled'; styled.style.width = '123px';"
                                  "document.body.appendChild(styled); true;"));
    // The browser reports violations as events some time after the script has returned, so the
    // counts are read only once three have arrived.
    EXPECT_TRUE(wait_until(
        [&] { return run_js(page(), QStringLiteral("window.__violations.length")).toInt() >= 3; }));
    const QStringList violated =
        run_js(page(), QStringLiteral("window.__violations")).toStringList();
    // Two, because the outside script and the inline one both fall under this directive. The fetch
    // is the single connect-src entry.
    EXPECT_EQ(violated.count(QStringLiteral("script-src-elem")), 2)
        << violated.join(',').toStdString();
    EXPECT_EQ(violated.count(QStringLiteral("connect-src")), 1) << violated.join(',').toStdString();
    EXPECT_FALSE(run_js(page(), QStringLiteral("window.__ran === true")).toBool());
    // Setting a style property from script is not an inline style to the policy, so the page can
    // still size its elements this way.
    EXPECT_EQ(run_js(page(), QStringLiteral(
                                 "document.getElementById('styled').getBoundingClientRect().width"))
                  .toInt(),
              123);
    // An unknown path of the app's own origin is not served.
    EXPECT_EQ(
        await_js(page(), QStringLiteral("fetch('/nope.js').then(() => 'served', () => 'refused')"))
            .json,
        QStringLiteral("\"refused\""));
}

// One simulated click on a link and what must come of it.
struct Click {
    const char* href;
    const char* target;
    // Pasted at the end of the event's init object. An empty text leaves a trailing comma there,
    // which JavaScript allows.
    const char* modifiers;  // MouseEvent init fields
    // The page's own handler calls preventDefault, and the opener must then leave the link alone.
    bool page_takes_it_first;
    // True when the opener itself cancels the click. For file and ftp links it is false: the click
    // is neither cancelled nor opened.
    bool taken_by_opener;
    const char* opened;  // "" when nothing is opened
};

TEST_F(Page, LinksForANewWindowGoToTheSystemOpener) {
    // A new window is asked for by target _blank, by Ctrl or by Shift. Web, mail and phone links
    // then go to the system, while a link the page has handled and links of other schemes open
    // nothing.
    const Click cases[] = {
        {"https://example.invalid/a", "_blank", "", false, true, "https://example.invalid/a"},
        {"mailto:someone@example.invalid", "", "ctrlKey: true", false, true,
         "mailto:someone@example.invalid"},
        {"tel:+70000000000", "", "shiftKey: true", false, true, "tel:+70000000000"},
        {"https://example.invalid/b", "_blank", "", true, false, ""},
        {"file:///etc/passwd", "_blank", "", false, false, ""},
        {"ftp://example.invalid/f", "", "ctrlKey: true", false, false, ""},
    };
    for (const auto& c : cases) {
        UrlRecorder recorder;
        // This form of arg fills all the places in one pass, so a percent sign in an address is
        // not taken for a place. dispatchEvent returns false when some handler called
        // preventDefault, and that is the script's result.
        const QString script =
            QStringLiteral(
                "(() => { const a = document.createElement('a'); a.href = '%1'; a.target = '%2'; "
                "a.textContent = 'link';"
                "document.body.appendChild(a);"
                "if (%4) a.addEventListener('click', e => e.preventDefault());"
                "const notCancelled = a.dispatchEvent(new MouseEvent('click', {bubbles: true, "
                "cancelable: true, button: 0, %3}));"
                "a.remove(); return notCancelled; })()")
                .arg(QString::fromLatin1(c.href), QString::fromLatin1(c.target),
                     QString::fromLatin1(c.modifiers),
                     c.page_takes_it_first ? QStringLiteral("true") : QStringLiteral("false"));
        const bool cancelled = !run_js(page(), script).toBool();
        EXPECT_EQ(cancelled, c.taken_by_opener || c.page_takes_it_first) << c.href;
        if (*c.opened) {
            EXPECT_TRUE(wait_until([&] { return !recorder.opened.isEmpty(); })) << c.href;
            EXPECT_EQ(recorder.opened, QStringList{QString::fromLatin1(c.opened)});
        } else {
            // Answered calls show the opener had its chance: nothing may have been opened.
            await_js(page(), QStringLiteral("window.__TALMIRA__.invoke('plugin:app|name')"));
            EXPECT_TRUE(recorder.opened.isEmpty())
                << c.href << " opened " << recorder.opened.join(',').toStdString();
        }
        // Whatever became of the click, the view must still show the app's own page, also for
        // links whose click nobody cancelled.
        EXPECT_EQ(page().url(), QUrl(QStringLiteral("talmira://app/index.html")));
    }
}

TEST_F(Page, NavigationAwayIsRefused) {
    UrlRecorder recorder;
    // A plain click on a link without a target is the page's: the navigation is refused, and
    // a web link the user followed opens in the browser instead.
    run_js(page(),
           QStringLiteral(
               "const a = document.createElement('a'); a.href = 'https://example.invalid/c';"
               "document.body.appendChild(a); a.click(); true"));
    // The opening comes from the refused navigation, after the script has returned, so it has to
    // be waited for.
    EXPECT_TRUE(wait_until([&] { return !recorder.opened.isEmpty(); }));
    EXPECT_EQ(recorder.opened, QStringList{QStringLiteral("https://example.invalid/c")});
    // Navigation anywhere else is refused, and addresses of other schemes open nothing.
    for (const char* target :
         {"file:///etc/passwd", "talmira://other/index.html", "ftp://example.invalid/"}) {
        run_js(page(),
               QStringLiteral("location.href = '%1'; true").arg(QString::fromLatin1(target)));
        // A full round trip through the bridge gives the navigation time to be decided, and shows
        // that the page is still there and able to call.
        await_js(page(), QStringLiteral("window.__TALMIRA__.invoke('plugin:app|name')"));
        EXPECT_EQ(page().url(), QUrl(QStringLiteral("talmira://app/index.html"))) << target;
    }
    // The one entry is the web link clicked above; the three addresses of the loop added none.
    EXPECT_EQ(recorder.opened.size(), 1) << recorder.opened.join(',').toStdString();
}

// The injected confirm does not block as the browser's own does. Page code must await it: a
// promise is truthy, so using it directly as a condition would count as a yes even when the user
// says no.
TEST_F(Page, ConfirmAnswersWithAPromiseOfTheNativeBox) {
    for (const bool yes : {true, false}) {
        EXPECT_TRUE(
            run_js(page(),
                   QStringLiteral(
                       "(() => { window.__answer = undefined; const p = window.confirm('Удалить "
                       "бэкап?');"
                       "p.then(v => window.__answer = v); return p instanceof Promise; })()"))
                .toBool());
        QMessageBox* box = wait_for_top_level<QMessageBox>();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), QStringLiteral("Удалить бэкап?"));
        // The promise stays open as long as the box does, and scripts still run in the meantime.
        EXPECT_TRUE(run_js(page(), QStringLiteral("window.__answer === undefined")).toBool());
        box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        EXPECT_TRUE(wait_until([&] {
            return run_js(page(), QStringLiteral("typeof window.__answer === 'boolean'")).toBool();
        }));
        EXPECT_EQ(run_js(page(), QStringLiteral("window.__answer")).toBool(), yes);
    }
}

TEST_F(Page, AlertReturnsAtOnceAndShowsABox) {
    // run_js gets its result while the box is still open, so alert does not hold the page up until
    // the user closes it.
    EXPECT_TRUE(run_js(page(), QStringLiteral("window.alert('Готово') === undefined")).toBool());
    QMessageBox* box = wait_for_top_level<QMessageBox>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Готово"));
    // Not modal: the user can go on working in the window with the message still showing.
    EXPECT_FALSE(box->isModal());
    box->close();
}

// A page that shows megabytes of text must not freeze the window: a long text is cut to
// what a box can show, a huge call is refused before it is read, and the page goes on.
TEST_F(Page, HugeAlertsAreCutOrRefusedAndTheWindowGoesOn) {
    EXPECT_TRUE(
        run_js(page(), QStringLiteral("window.alert('я'.repeat(200000)) === undefined")).toBool());
    QMessageBox* box = wait_for_top_level<QMessageBox>();
    ASSERT_NE(box, nullptr);
    // 4000 characters of the 200000 are kept, and the ellipsis makes 4001.
    EXPECT_EQ(box->text().size(), 4001);
    EXPECT_TRUE(box->text().startsWith(QStringLiteral("яяя")));
    EXPECT_TRUE(box->text().endsWith(QStringLiteral("…")));
    box->close();

    // About ten megabytes in a single call. Unlike the long alert above, it is not cut but refused
    // as a whole.
    const auto refused =
        await_js(page(), QStringLiteral("window.__TALMIRA__.invoke('plugin:dialog|message', "
                                        "{message: 'x'.repeat(10 * 1024 * 1024)})"));
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.json.contains(QStringLiteral("too large"))) << refused.json.toStdString();
    // The error must not carry the huge message back to the page, so its text has to stay short.
    EXPECT_LT(refused.json.size(), 200);
    // The same size through alert, which still returns undefined: the refusal must not turn into
    // an exception in the page's code.
    EXPECT_TRUE(
        run_js(page(), QStringLiteral("window.alert('x'.repeat(10 * 1024 * 1024)) === undefined"))
            .toBool());
    // Still answering at once.
    EXPECT_EQ(
        await_js(page(), QStringLiteral("window.__TALMIRA__.invoke('plugin:app|version')")).json,
        QString(u'"') + qtext(kVersion) + QString(u'"'));
}

TEST_F(Page, NotificationsGoToTheDesktopNotifier) {
    // The permission is granted without asking the user, both from the request and from the
    // property that a page may read instead.
    EXPECT_EQ(await_js(page(), QStringLiteral("Notification.requestPermission()")).json,
              QStringLiteral("\"granted\""));
    EXPECT_EQ(run_js(page(), QStringLiteral("Notification.permission")).toString(),
              QStringLiteral("granted"));
    run_js(page(), QStringLiteral("new Notification('Заголовок', {body: 'Текст'}); true"));
    // The rig writes what its notifier is given to the timeline as notify:title|body. Comparing
    // the whole timeline also shows that the notification was sent once and nothing else happened.
    EXPECT_TRUE(wait_until([&] { return !rig_->timeline.empty(); }));
    EXPECT_EQ(rig_->timeline, Timeline{QStringLiteral("notify:Заголовок|Текст")});
}

TEST_F(Page, TheFolderPickerAnswersWhenClosed) {
    QTemporaryDir chosen;
    // Cancelling comes first, so the second round also shows that a dismissed picker can be opened
    // again.
    for (const bool accept : {false, true}) {
        // 'pending' tells a call not yet answered from one answered with null. run_js is used
        // because the promise resolves only after the dialog is closed, which this test does
        // further down.
        run_js(page(), QStringLiteral("window.__picked = 'pending';"
                                      "window.__TALMIRA__.invoke('plugin:dialog|open', {directory: "
                                      "true, multiple: false, title: 'Папка'})"
                                      ".then(v => window.__picked = v); true"));
        QFileDialog* dialog = wait_for_top_level<QFileDialog>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Папка"));
        EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
        // The bridge keeps answering while the picker is open.
        EXPECT_EQ(
            await_js(page(), QStringLiteral("window.__TALMIRA__.invoke('plugin:app|version')"))
                .json,
            QString(u'"') + qtext(kVersion) + QString(u'"'));
        if (accept) {
            // Nothing is selected in the dialog, so in directory mode the folder it is showing
            // becomes the choice.
            dialog->setDirectory(chosen.path());
            // QFileDialog makes accept protected while QDialog has it public. The call is virtual,
            // so the file dialog's own version still runs.
            static_cast<QDialog*>(dialog)->accept();
        } else {
            static_cast<QDialog*>(dialog)->reject();
        }
        EXPECT_TRUE(wait_until([&] {
            return run_js(page(), QStringLiteral("window.__picked !== 'pending'")).toBool();
        }));
        const QVariant picked = run_js(page(), QStringLiteral("window.__picked"));
        // A chosen folder comes back with the platform's separators and a cancelled picker gives
        // null. The null is compared inside the page, where it cannot be confused with undefined.
        if (accept)
            EXPECT_EQ(picked.toString(), QDir::toNativeSeparators(chosen.path()));
        else
            EXPECT_TRUE(run_js(page(), QStringLiteral("window.__picked === null")).toBool());
    }
}

}  // namespace
}  // namespace talmira::app::test

#include "page_test.moc"
