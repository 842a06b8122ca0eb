/*
 * Switches autostart off, on and off again in the current user's real registry, checking both the
 * reported state and the exact command line stored.
 */
#include "platform/autostart.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/windows/wide.h"

namespace qv::platform {
namespace {

// A missing value, one of a type other than REG_SZ or one too long for the buffer all read as an
// empty string.
std::wstring run_value() {
    wchar_t buf[2048];
    DWORD size = sizeof buf;
    if (::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Quvera",
                       RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
        return L"";
    return buf;
}

TEST(Autostart, TheRunValueQuotesTheProgramAndIsRemovedAgain) {
    // Clears an entry left from before, so that the check below starts from a known state.
    ASSERT_TRUE(set_autostart(false, L"C:\\x.exe", {}));
    ASSERT_EQ(autostart_enabled(), false);

    const std::filesystem::path program = L"C:\\Users\\测试 用户\\AppData\\Local\\Programs\\Quvera\\quvera.exe";
    ASSERT_TRUE(set_autostart(true, program, {"--tray"}));
    EXPECT_EQ(autostart_enabled(), true);
    // Quoted, so a path with spaces never starts C:\Users\测试.exe.
    EXPECT_EQ(run_value(), L"\"" + program.wstring() + L"\" --tray");

    ASSERT_TRUE(set_autostart(false, program, {}));
    EXPECT_EQ(autostart_enabled(), false);
    EXPECT_EQ(run_value(), L"");
    // Removing what is already gone must still succeed.
    EXPECT_TRUE(set_autostart(false, program, {}));
}

}  // namespace
}  // namespace qv::platform
