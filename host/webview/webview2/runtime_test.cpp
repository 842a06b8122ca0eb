#include "webview/webview2/runtime.h"

#include <gtest/gtest.h>

#include "platform/program.h"
#include "testing/temp_dir.h"

namespace qv {
namespace {

TEST(ShellChoice, TheWindowNeedsARuntimeAndOtherwiseTheUserIsToldWhyInChinese) {
    EXPECT_TRUE(choose_shell(std::string("131.0.2903.70")).window);
    EXPECT_TRUE(choose_shell(std::string("131.0.2903.70")).notice.empty());
    for (auto why : {"未安装 WebView2 运行时", "缺少 WebView2Loader.dll"}) {
        auto choice = choose_shell(std::unexpected(std::string(why)));
        EXPECT_FALSE(choice.window);
        EXPECT_NE(choice.notice.find(why), std::string::npos);
        EXPECT_NE(choice.notice.find("浏览器模式"), std::string::npos);
    }
    EXPECT_FALSE(choose_shell(std::string()).window);  // a loader that names no version
}

// The loader shipped beside the program: the build copies it there, as the installer does.
TEST(WebView2Runtime, TheShippedLoaderLoadsAndTellsWhetherARuntimeIsInstalled) {
    auto dll = platform::program_file().parent_path() / "WebView2Loader.dll";
    ASSERT_TRUE(std::filesystem::exists(dll)) << dll.string();
    auto loader = WebView2Loader::load(dll);
    ASSERT_TRUE(loader) << loader.error();
    auto version = (*loader)->runtime_version();
    auto found = find_webview2_runtime(dll);
    if (version) {
        EXPECT_EQ(found.value_or(""), *version);
    } else {
        // Wine, or a Windows without the runtime: the program goes to the browser.
        ASSERT_FALSE(found);
        EXPECT_FALSE(choose_shell(found).window);
        if (version.error() == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
            EXPECT_EQ(found.error(), "未安装 WebView2 运行时");
        }
    }
}

TEST(WebView2Runtime, AMissingOrForeignLoaderMeansBrowserMode) {
    test::TempDir dir;
    auto missing = find_webview2_runtime(dir / "WebView2Loader.dll");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "缺少 WebView2Loader.dll");
    // Any other DLL under the loader's name is not taken for it.
    wchar_t system[MAX_PATH];
    ::GetSystemDirectoryW(system, MAX_PATH);
    auto foreign = WebView2Loader::load(std::filesystem::path(system) / "version.dll");
    ASSERT_FALSE(foreign);
    EXPECT_NE(foreign.error().find("is not the WebView2 loader"), std::string::npos);
    EXPECT_FALSE(choose_shell(find_webview2_runtime(std::filesystem::path(system) / "version.dll")).window);
}

}  // namespace
}  // namespace qv
