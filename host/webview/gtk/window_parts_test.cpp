#include <fnmatch.h>
#include <gtest/gtest.h>

#include "webview/gtk/file_dialog.h"
#include "webview/gtk/file_drop.h"
#include "webview/gtk/page_channel.h"
#include "webview/gtk/web_view.h"
#include "webview/shell_session.h"

namespace qv {
namespace {

TEST(ReplyRouting, FindsTheIdOfEveryReplyAndNothingElse) {
    struct Case {
        Json id;
        Result result;
    } cases[] = {
        {Json(7), Json{{"a", 1}}},
        {Json(7), std::unexpected(std::string("boom, \"ok\":true"))},
        {Json("x,\"ok\":y"), Json(nullptr)},  // a string id that looks like the delimiter
        {Json(9007199254740991LL), Json::array()},
    };
    for (const auto& c : cases) {
        auto text = encode_reply(c.id, c.result);
        auto id = reply_id_of(text);
        ASSERT_TRUE(id.has_value()) << text;
        EXPECT_EQ(*id, c.id.dump()) << text;
    }
    for (std::string_view other : {R"({"k":"event","event":"x","payload":{"id":1,"ok":true}})",
                                   R"({"k":"fetch-end","id":3})", R"({"k":"reply","id":3)"})
        EXPECT_FALSE(reply_id_of(other).has_value()) << other;
}

TEST(ReplyRouting, TextAnswersReadBackExactlyAndBrokenTextGetsReplacementMarks) {
    struct Case {
        std::string value;
        std::string read_back;
    } cases[] = {
        {"plain", "plain"},
        {"quote \" backslash \\ slash /", "quote \" backslash \\ slash /"},
        {std::string("ctl \x01\x1f\n\r\t\b\f del \x7f nul ") + '\0' + "!", std::string("ctl \x01\x1f\n\r\t\b\f del \x7f nul ") + '\0' + "!"},
        {"中文 \xF0\x9F\x98\x80 end\\", "中文 \xF0\x9F\x98\x80 end\\"},
        {"cut \xE4\xB8", "cut \xEF\xBF\xBD"},
        {std::string(300000, 'x') + "\"", std::string(300000, 'x') + "\""},
    };
    for (const auto& c : cases) {
        auto text = encode_reply(Json(1), Json(c.value));
        auto parsed = Json::parse(text, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << text.substr(0, 200);
        EXPECT_EQ(parsed["value"].get<std::string>(), c.read_back) << text.substr(0, 200);
        EXPECT_EQ(parsed["ok"], true);
    }
}

TEST(FileDrop, UriListGivesLocalPaths) {
    struct Case {
        std::string_view list;
        std::vector<std::string> paths;
    } cases[] = {
        {"file:///home/u/a.txt\r\nfile:///home/u/b%20c.png\r\n", {"/home/u/a.txt", "/home/u/b c.png"}},
        {"# comment\r\n\r\nfile:///tmp/x", {"/tmp/x"}},
        {"https://example.com/page\nfile:///tmp/%E6%96%87%E4%BB%B6.md\n", {"/tmp/文件.md"}},
        {"file://otherhost/tmp/x\r\n", {}},  // not a local file
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(paths_from_uri_list(c.list), c.paths) << c.list;
}

TEST(FileDialog, ExtensionFiltersIgnoreLetterCase) {
    struct Case {
        std::string extension, name;
        bool matches;
    } cases[] = {
        {"png", "shot.png", true},   {"png", "SHOT.PNG", true},   {"jpeg", "a.JpEg", true},
        {".svg", "logo.svg", true},  {"png", "shot.png.txt", false}, {"png", "png", false},
        {"tar.gz", "x.TAR.GZ", true}, {"c++", "a.c++", true},     {"[x]", "a.[x]", true},
    };
    for (const auto& c : cases) {
        auto pattern = extension_pattern(c.extension);
        EXPECT_EQ(fnmatch(pattern.c_str(), c.name.c_str(), 0) == 0, c.matches) << pattern << " vs " << c.name;
    }
}

TEST(WindowPolicy, AdmitsPreviewFramesAndKeepsThePagePolicy) {
    auto csp = window_csp();
    EXPECT_NE(csp.find("frame-src http: https: blob: preview:"), std::string::npos) << csp;
    EXPECT_NE(csp.find("script-src 'self';"), std::string::npos) << csp;
    EXPECT_EQ(csp.size(), page_csp().size() + std::string(" preview:").size());
}

}  // namespace
}  // namespace qv
