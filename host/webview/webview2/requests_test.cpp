/*
 * Tests how the window routes and answers requests, and how the Page's dialog options are read.
 * The request tests run from pure routing, through the embedded assets, to a real folder on disk
 * whose token goes through route_request() and then preview_response(). The dialog test feeds JSON
 * to read_dialog_options() and turns picked paths back into JSON with dialog_answer().
 */
#include "webview/webview2/requests.h"

#include <gtest/gtest.h>

#include "bridge/base64.h"
#include "preview/preview.h"
#include "testing/temp_dir.h"
#include "webview/webview2/dialog_options.h"

namespace qv {
namespace {

const unsigned char kIndex[] = "<!doctype html><title>Quvera</title>";
const unsigned char kScript[] = "console.log(1)";
const EmbeddedAsset kAssets[] = {
    {"/index.html", kIndex, sizeof kIndex - 1},
    {"/assets/main.js", kScript, sizeof kScript - 1},
    {"/__quvera/shell-client.js", kScript, sizeof kScript - 1},
};

// Each row is a URI with its expected destination and path. The token's capitals come back in
// lower case because the host is folded, while "a%20b" stays encoded and the query stays attached.
// A preview host without a valid token still belongs to the window, only with an empty path.
// Another port, the https scheme or a longer host name sends the request to the network.
TEST(WindowRequests, OnlyThePageAndPreviewOriginsAreAnsweredByTheWindow) {
    struct Case {
        std::string uri;
        RoutedRequest::To to;
        std::string path;
    } cases[] = {
        {"http://quvera.localhost/", RoutedRequest::To::Page, "/"},
        {"http://quvera.localhost", RoutedRequest::To::Page, "/"},
        {"HTTP://Quvera.LocalHost/assets/main.js?v=2", RoutedRequest::To::Page, "/assets/main.js?v=2"},
        {"http://preview.localhost/dG9r/a%20b.html", RoutedRequest::To::Preview, ""},
        {"http://0123456789abcdef0123456789ABCDEF.preview.localhost/a%20b.html?v=1", RoutedRequest::To::Preview,
         "/0123456789abcdef0123456789abcdef/a%20b.html?v=1"},
        {"http://0123456789abcdef0123456789abcdef.preview.localhost", RoutedRequest::To::Preview,
         "/0123456789abcdef0123456789abcdef/"},
        {"http://guess.preview.localhost/a", RoutedRequest::To::Preview, ""},
        {"http://x.preview.localhost.evil.example/a", RoutedRequest::To::Network, ""},
        {"http://quvera.localhost.evil.example/", RoutedRequest::To::Network, ""},
        {"http://quvera.localhost:8080/", RoutedRequest::To::Network, ""},
        {"https://quvera.localhost/", RoutedRequest::To::Network, ""},
        {"http://preview.localhostx/a", RoutedRequest::To::Network, ""},
        {"https://example.com/http://quvera.localhost/", RoutedRequest::To::Network, ""},
    };
    for (const auto& c : cases) {
        auto r = route_request(c.uri);
        EXPECT_EQ(int(r.to), int(c.to)) << c.uri;
        EXPECT_EQ(r.path, c.path) << c.uri;
    }
}

TEST(WindowRequests, ThePageIsServedUnderItsPolicyAndNothingElseOfTheProgram) {
    AssetStore assets(kAssets);
    auto index = page_response(assets, "/");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.content_type, "text/html; charset=utf-8");
    // The body is compared with the literal up to its zero, so a length that took in the
    // terminator would fail here.
    EXPECT_EQ(index.body, reinterpret_cast<const char*>(kIndex));
    ASSERT_FALSE(index.headers.empty());
    EXPECT_EQ(index.headers[0],
              (std::pair<std::string, std::string>{"Content-Security-Policy", std::string(page_csp())}));

    auto script = page_response(assets, "/assets/main.js?v=2#x");
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.content_type, "text/javascript; charset=utf-8");
    // The shell is injected; its files are not for the Page to load by address.
    EXPECT_EQ(page_response(assets, "/__quvera/shell.js").status, 200);
    // The first path exists in the store but lies under the reserved prefix; the others have no
    // asset. All four get the same body, so the answer does not tell the two cases apart.
    for (auto path : {"/__quvera/shell-client.js", "/__quvera/mobile.html", "/missing.png", "/assets/"}) {
        auto r = page_response(assets, path);
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_EQ(r.body, "asset not found") << path;
    }
}

// Registering the page registers its parent folder, "site". secret.txt lies one level above it,
// where only a path that climbs out of the folder could reach it.
TEST(WindowRequests, APreviewPageOfARegisteredFolderIsServedToThePageOnly) {
    test::TempDir dir;
    auto page = dir.put("site/page 1.html", "<p>hi</p>");
    dir.put("secret.txt", "no");
    auto token = preview::preview_register_parent(page.string());
    ASSERT_TRUE(token);
    // The page's name contains a space, so this also shows that "%20" survives routing and is
    // decoded before the file is opened.
    auto routed = route_request("http://" + *token + ".preview.localhost/page%201.html");
    ASSERT_EQ(int(routed.to), int(RoutedRequest::To::Preview));
    auto ok = preview_response(routed.path);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "<p>hi</p>");
    EXPECT_EQ(ok.content_type, "text/html; charset=utf-8");
    EXPECT_NE(std::ranges::find(ok.headers, std::pair<std::string, std::string>{"Access-Control-Allow-Origin",
                                                                                "http://quvera.localhost"}),
              ok.headers.end());
    EXPECT_NE(std::ranges::find(ok.headers, std::pair<std::string, std::string>{"Cache-Control", "no-store"}),
              ok.headers.end());
    // "%5C" is an encoded backslash, which Windows takes as a path separator, so the second path
    // climbs out just as the first does. These paths skip route_request() and put the token in
    // front themselves, in the form it would have produced.
    for (auto rest : {"/../secret.txt", "/..%5Csecret.txt", "/missing.html"}) {
        auto refused = preview_response("/" + *token + rest);
        EXPECT_EQ(refused.status, 404) << rest;
        EXPECT_EQ(refused.body, "not found") << rest;
    }
}

TEST(DialogOptions, ThePagesOptionsBecomeTheSystemsFiltersAndBadShapesAreRefused) {
    auto open = read_dialog_options(false, Json::parse(R"({"multiple":true,"title":"选择图片",
        "filters":[{"name":"图片","extensions":["png",".JPG","*.webp","a;b",""]},{"name":"全部","extensions":[]}]})"));
    ASSERT_TRUE(open) << open.error();
    EXPECT_TRUE(open->multiple);
    EXPECT_EQ(open->title, "选择图片");
    ASSERT_EQ(open->filters.size(), 2u);
    // Extensions are brought to the form "*.ext" and joined with ";". ".JPG" loses its dot but
    // keeps its case, "*.webp" is not given a second "*.", "a;b" loses the semicolon that would
    // have split the pattern in two, and the empty string adds nothing.
    EXPECT_EQ(open->filters[0].second, "*.png;*.JPG;*.webp;*.ab");
    // An empty list of extensions stands for all files.
    EXPECT_EQ(open->filters[1].second, "*.*");
    // With `multiple` set the answer is a list; without it, as for the save dialog below, it is a
    // plain string. No paths at all gives null.
    EXPECT_EQ(dialog_answer(*open, {"C:\\a.png", "C:\\b.png"}), Json::parse(R"(["C:\\a.png","C:\\b.png"])"));
    EXPECT_EQ(dialog_answer(*open, {}), Json(nullptr));

    // A save dialog picks one file, whatever the Page asked.
    auto save =
        read_dialog_options(true, Json::parse(R"({"multiple":true,"directory":true,"defaultPath":"C:\\out.md"})"));
    ASSERT_TRUE(save);
    EXPECT_FALSE(save->multiple);
    EXPECT_FALSE(save->directory);
    EXPECT_EQ(save->title, "保存");
    EXPECT_EQ(dialog_answer(*save, {"C:\\out.md"}), Json("C:\\out.md"));

    // Each entry breaks one rule, going from the outer object down to a single extension, and the
    // message must match exactly.
    struct Bad {
        const char* json;
        const char* why;
    } bad[] = {
        {R"([])", "options must be an object"},
        {R"({"multiple":"yes"})", "multiple must be a boolean"},
        {R"({"title":3})", "title must be a string"},
        {R"({"filters":{}})", "filters must be a list"},
        {R"({"filters":[{"name":"x"}]})", "each filter needs a name and a list of extensions"},
        {R"({"filters":[{"name":"x","extensions":[1]}]})", "filter extensions must be strings"},
    };
    for (const auto& b : bad) {
        auto r = read_dialog_options(false, Json::parse(b.json));
        ASSERT_FALSE(r) << b.json;
        EXPECT_EQ(r.error(), b.why);
    }
}

}  // namespace
}  // namespace qv
