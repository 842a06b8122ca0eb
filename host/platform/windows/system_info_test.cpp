#include "platform/system_info.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <fstream>
#include <random>

#include "platform/files.h"
#include "platform/windows/wide.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

// An unset variable reads as empty, so a comparison fails plainly instead of throwing.
std::wstring env(const wchar_t* name) { return win::env_var(name).value_or(L""); }

TEST(SystemInfo, NamesAndFoldersAgreeWithTheEnvironment) {
    EXPECT_STREQ(platform_name(), "windows");

    // %COMPUTERNAME% is the NetBIOS form: upper case, at most 15 characters.
    auto name = computer_name();
    ASSERT_TRUE(name);
    std::wstring netbios = win::widen(*name).substr(0, 15);
    std::transform(netbios.begin(), netbios.end(), netbios.begin(), [](wchar_t c) { return std::towupper(c); });
    EXPECT_EQ(netbios, env(L"COMPUTERNAME"));

    EXPECT_EQ(user_data_home(), fs::path(env(L"APPDATA")));
    EXPECT_TRUE(fs::is_directory(temp_dir()));
    EXPECT_NE(temp_dir().native().back(), L'\\');

    auto system_ms = uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    EXPECT_NEAR(double(unix_time_ms()), double(system_ms), 1000.0);
}

// A name of its own under %LOCALAPPDATA%, removed afterwards.
struct PrivateName {
    std::string name = "qv-test-" + std::to_string(std::random_device{}());
    // Initialised from name, so it must stay declared after it.
    fs::path path = fs::path(env(L"LOCALAPPDATA")) / name;
    ~PrivateName() {
        // With an error_code remove_all reports failure without throwing, which a destructor must
        // not do.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

TEST(PrivateFolder, MadeOrReusedWhenOursRefusedWhenAFileHoldsTheName) {
    {
        PrivateName p;
        auto made = private_folder(p.name);
        ASSERT_TRUE(made) << made.error();
        EXPECT_EQ(*made, p.path);
        EXPECT_TRUE(fs::is_directory(p.path));
        // A marker that would vanish if the second call recreated the folder.
        std::ofstream(p.path / "kept") << "x";
        auto again = private_folder(p.name);
        ASSERT_TRUE(again) << again.error();
        EXPECT_TRUE(fs::exists(p.path / "kept")) << "a folder already there is used as it is";
    }
    {
        PrivateName p;
        std::ofstream(p.path) << "not a folder";
        auto got = private_folder(p.name);
        ASSERT_FALSE(got);
        // CreateDirectoryW reports that the name exists, which own_folder lets pass; its attribute
        // check then refuses the file with "open" and the path as detail.
        EXPECT_EQ(got.error().fault, Fault::Refused);
        EXPECT_EQ(got.error().call, "open");
        EXPECT_EQ(got.error().detail, win::narrow(p.path.native()));
        EXPECT_TRUE(fs::is_regular_file(p.path));
    }
    {
        PrivateName p;
        p.name = "中文-" + p.name;
        // path was built from the first name, so it is set again, both for the check and for the
        // removal. utf8_path is needed because a plain std::string would be read in the ANSI code
        // page.
        p.path = fs::path(env(L"LOCALAPPDATA")) / utf8_path(p.name);
        auto made = private_folder(p.name);
        ASSERT_TRUE(made) << made.error();
        EXPECT_TRUE(fs::is_directory(p.path));
    }
}

}  // namespace
}  // namespace qv::platform
