// The embedded page on the app's origin: index.html carries the policy first in <head>, the
// other files their types, and nothing else is served.
#include <gtest/gtest.h>

#include "app/app_config.h"
#include "app/page_scheme.h"

namespace talmira::app {
namespace {

// Checks the page's files and addresses by plain function calls, with no web engine view. The
// first test runs with_csp_meta on tiny hand-made documents; the second looks for the same
// placement in the embedded index.html, with the real kContentSecurityPolicy. The last two list
// addresses that must yield no file or must not count as the page's origin. The tests share no
// state and need no order.
TEST(PageScheme, PolicyGoesFirstInHead) {
    const QByteArray meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"P\">";
    struct Case {
        QByteArray html;
        QByteArray expected;
    };
    // The tag goes right after the opening head tag, whatever its case or attributes; with no
    // head, after the doctype; and for empty input it is the whole result.
    const Case cases[] = {
        {"<!doctype html><html><head><meta charset=\"UTF-8\"><title>Т</title></head></html>",
         "<!doctype html><html><head>" + meta +
             "<meta charset=\"UTF-8\"><title>Т</title></head></html>"},
        {"<HTML><HEAD lang=\"ru\">x</HEAD>", "<HTML><HEAD lang=\"ru\">" + meta + "x</HEAD>"},
        // <header> is not <head>.
        {"<!DOCTYPE html><body><header>h</header></body>",
         "<!DOCTYPE html>" + meta + "<body><header>h</header></body>"},
        {"", meta},
    };
    for (const auto& c : cases)
        EXPECT_EQ(with_csp_meta(c.html, "P"), c.expected) << c.html.constData();
}

TEST(PageScheme, ServesTheEmbeddedPage) {
    auto index = page_file(QUrl(QStringLiteral("talmira://app/index.html")));
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(index->mime_type, "text/html");
    const QByteArray policy(kContentSecurityPolicy.data(),
                            static_cast<qsizetype>(kContentSecurityPolicy.size()));
    const qsizetype head = index->data.indexOf("<head>");
    // indexOf gives -1 when nothing is found; without this stop, mid would start at -1 + 6 = 5 and
    // compare unrelated bytes.
    ASSERT_GE(head, 0);
    // 6 is the length of "<head>", so the comparison starts at the first byte after the tag.
    EXPECT_TRUE(index->data.mid(head + 6).startsWith(
        "<meta http-equiv=\"Content-Security-Policy\" content=\"" + policy + "\">"));

    auto root = page_file(QUrl(QStringLiteral("talmira://app/")));
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->data, index->data);

    const std::pair<const char*, const char*> assets[] = {
        {"talmira://app/assets/index.js", "text/javascript"},
        {"talmira://app/assets/index.css", "text/css"},
    };
    for (const auto& [url, mime] : assets) {
        auto file = page_file(QUrl(QString::fromLatin1(url)));
        ASSERT_TRUE(file.has_value()) << url;
        EXPECT_EQ(file->mime_type, mime);
        EXPECT_FALSE(file->data.isEmpty());
    }
}

TEST(PageScheme, RefusesEverythingElse) {
    // Right paths under a wrong host, port or scheme are refused just like missing names and
    // climbs with plain or percent-encoded dots.
    for (const char* url :
         {"talmira://app/nope.html", "talmira://app/assets/",
          "talmira://app/assets/../../etc/passwd", "talmira://app/%2e%2e/bridge.js",
          "talmira://app/../talmira/bridge.js", "talmira://other/index.html",
          "talmira://app:8080/index.html", "https://app/index.html", "qrc:/page/index.html"}) {
        EXPECT_FALSE(page_file(QUrl(QString::fromLatin1(url))).has_value()) << url;
    }
}

TEST(PageScheme, TheOriginIsTheAppsOnly) {
    EXPECT_TRUE(is_page_origin(page_entry_url()));
    EXPECT_EQ(page_entry_url().toString(), QStringLiteral("talmira://app/index.html"));
    // The port is part of the origin: app:1 fails though its scheme and host match.
    for (const char* url : {"talmira://evil/", "https://app/", "about:blank", "talmira://app:1/"})
        EXPECT_FALSE(is_page_origin(QUrl(QString::fromLatin1(url)))) << url;
}

}  // namespace
}  // namespace talmira::app
