// What the page may ask for: the app commands always, listed native operations, nothing
// else, each refusal naming the operation.
#include <gtest/gtest.h>

#include "app/app_config.h"
#include "app/permissions.h"
#include "test_support.h"

namespace talmira::app::test {
namespace {

// Checks the page's permissions as data and in use. First the entries of kPagePermissions are
// tested for their shape and for duplicates. Then calls go one by one through a single BridgeRig,
// each under a fresh id by which its answer is fetched, and the answers are compared word for
// word. Last, the scheme rule for links is tested alone.
TEST(Permissions, TheTableIsWellFormed) {
    std::set<std::string_view> seen;
    for (std::string_view op : kPagePermissions) {
        EXPECT_TRUE(op.starts_with("plugin:")) << op;
        EXPECT_NE(op.find('|'), std::string_view::npos) << op;
        // insert gives false as its second value when the entry is already in the set, which is
        // how a duplicate shows.
        EXPECT_TRUE(seen.insert(op).second) << "listed twice: " << op;
    }
}

// Refusals are JSON strings as well, so their expected texts include the quotes.
struct Routed {
    const char* name;
    const char* args;
    bool ok;
    const char* answer;  // the JSON of the answer
};

TEST(Permissions, EveryCallIsRoutedByTheTable) {
    // Must outlive the table, which keeps only the pointer from version.c_str().
    const std::string version = "\"" + std::string(kVersion) + "\"";
    // Plugin calls have two different refusals: "not permitted" for a name that is not listed,
    // "not supported" for one that is listed but does nothing here. A name without the prefix is
    // an app command, and an unknown one is "not found". Names match exactly: List_Backups fails
    // by its case, and "plugin:app|version " by its trailing space, seen as a double space in the
    // answer. The R"j(...)j" form is needed where the argument itself contains )".
    const Routed cases[] = {
        // The app commands are never restricted.
        {"list_backups", "{}", true, "[]"},
        // Listed and implemented.
        {"plugin:app|name", "{}", true, "\"Тальмира\""},
        {"plugin:app|version", "{}", true, version.c_str()},
        {"plugin:app|identifier", "{}", true, "\"ru.talmira.desktop\""},
        {"plugin:notification|is_permission_granted", "{}", true, "true"},
        {"plugin:notification|request_permission", "{}", true, "\"granted\""},
        {"plugin:events|listen", R"({"event":"backup-checked"})", true, "null"},
        // Listed but not part of this shell.
        {"plugin:path|join", "{}", false,
         "\"Внутренняя ошибка программы: operation plugin:path|join is not supported\""},
        {"plugin:updater|download", "{}", false,
         "\"Внутренняя ошибка программы: operation plugin:updater|download is not supported\""},
        {"plugin:tray|set_icon", "{}", false,
         "\"Внутренняя ошибка программы: operation plugin:tray|set_icon is not supported\""},
        // Not listed: refused, naming the operation.
        {"plugin:fs|read_text_file", R"({"path":"/etc/passwd"})", false,
         "\"Внутренняя ошибка программы: operation plugin:fs|read_text_file is not permitted for "
         "this page\""},
        {"plugin:shell|execute", "{}", false,
         "\"Внутренняя ошибка программы: operation plugin:shell|execute is not permitted for this "
         "page\""},
        {"plugin:http|fetch", "{}", false,
         "\"Внутренняя ошибка программы: operation plugin:http|fetch is not permitted for this "
         "page\""},
        {"plugin:window|close", "{}", false,
         "\"Внутренняя ошибка программы: operation plugin:window|close is not permitted for this "
         "page\""},
        {"plugin:app|version ", "{}", false,
         "\"Внутренняя ошибка программы: operation plugin:app|version  is not permitted for this "
         "page\""},
        {"List_Backups", "{}", false,
         "\"Внутренняя ошибка программы: command List_Backups not found\""},
        {"drop_database", "{}", false,
         "\"Внутренняя ошибка программы: command drop_database not found\""},
        // The opener hands only four schemes to the system.
        {"plugin:opener|open_url", R"({"url":"file:///etc/passwd"})", false,
         "\"Такие ссылки не открываются: «file:///etc/passwd» — только http, https, mailto и "
         "tel\""},
        {"plugin:opener|open_url", R"j({"url":"javascript:alert(1)"})j", false,
         "\"Такие ссылки не открываются: «javascript:alert(1)» — только http, https, mailto и "
         "tel\""},
        {"plugin:opener|open_url", R"({})", false,
         "\"Внутренняя ошибка программы: invalid args for command `plugin:opener|open_url`: "
         "missing required key url\""},
        {"plugin:opener|reveal", R"({"path":"/nonexistent/x"})", false,
         "\"Файл не найден, и его папки тоже нет: «/nonexistent/x»\""},
    };
    BridgeRig rig;
    int id = 0;
    for (const auto& c : cases) {
        // Ids run 1, 2, 3 and so on, so one call's answer is not mistaken for another's.
        rig.call(++id, QString::fromUtf8(c.name), QString::fromUtf8(c.args));
        const Answer a = rig.answer(id);
        EXPECT_EQ(a.ok, c.ok) << c.name;
        EXPECT_EQ(a.json, QString::fromUtf8(c.answer)) << c.name;
    }
}

TEST(Permissions, OpenableSchemes) {
    // Case is ignored, as HTTPS shows.
    for (const char* s : {"http", "https", "mailto", "tel", "HTTPS"})
        EXPECT_TRUE(is_openable_scheme(s)) << s;
    // The scheme must come without its colon: "https:" is refused, and so is an empty string.
    for (const char* s : {"file", "javascript", "data", "ftp", "talmira", "", "https:"})
        EXPECT_FALSE(is_openable_scheme(s)) << s;
}

}  // namespace
}  // namespace talmira::app::test
