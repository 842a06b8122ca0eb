/*
 * Tests GTK window helpers that need no open window: reading a dropped URI list, building an
 * fnmatch pattern from a file extension, and the window's Content-Security-Policy. The first two
 * tests walk tables of input and expected result; the last compares window_csp() with page_csp().
 */
#include <fnmatch.h>
#include <gtest/gtest.h>

#include "webview/gtk/file_dialog.h"
#include "webview/gtk/file_drop.h"
#include "webview/gtk/web_view.h"

namespace qv {
namespace {

// Lines may end in \r\n or \n, the last may have no ending, and comments, blank lines and web
// addresses are skipped without dropping the paths after them.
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
        {"png", "shot.png", true},    {"png", "SHOT.PNG", true},      {"jpeg", "a.JpEg", true},
        {".svg", "logo.svg", true},   {"png", "shot.png.txt", false}, {"png", "png", false},
        {"tar.gz", "x.TAR.GZ", true}, {"c++", "a.c++", true},         {"[x]", "a.[x]", true},
    };
    for (const auto& c : cases) {
        auto pattern = extension_pattern(c.extension);
        // With flags 0 fnmatch tells upper from lower case, so the pattern itself must accept
        // both, and "[x]" must match literally.
        EXPECT_EQ(fnmatch(pattern.c_str(), c.name.c_str(), 0) == 0, c.matches) << pattern << " vs " << c.name;
    }
}

TEST(WindowPolicy, AdmitsPreviewFramesAndProbesAndKeepsThePagePolicy) {
    auto csp = window_csp();
    EXPECT_NE(csp.find("frame-src http: https: blob: preview:"), std::string::npos) << csp;
    EXPECT_NE(csp.find("connect-src 'self' ipc: http://ipc.localhost https: http: preview:;"), std::string::npos)
        << csp;
    EXPECT_NE(csp.find("script-src 'self';"), std::string::npos) << csp;
    // Leaves room for two added " preview:" sources, 2 * 9 = 18 characters, and nothing more.
    EXPECT_EQ(csp.size(), page_csp().size() + 2 * std::string(" preview:").size());
}

}  // namespace
}  // namespace qv
