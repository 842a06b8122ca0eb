#include "platform/user_folders.h"

#include <windows.h>
// After windows.h, which it needs.
#include <knownfolders.h>

#include <gtest/gtest.h>

#include "platform/windows/wide.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

// Where Explorer keeps a moved Downloads folder: the Known Folder's id as the value name.
constexpr const wchar_t* kShellFolders = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr const wchar_t* kDownloadsId = L"{374DE290-123F-4565-9164-39C4925E467B}";

// Moves the user's Downloads folder for one test, as a user does in the folder's properties.
class MovedDownloads {
public:
    explicit MovedDownloads(const fs::path& to) {
        ::RegCreateKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &m_key,
                          nullptr);
        DWORD size = sizeof m_old;
        m_had = ::RegQueryValueExW(m_key, kDownloadsId, nullptr, &m_type, reinterpret_cast<BYTE*>(m_old), &size) ==
                ERROR_SUCCESS;
        m_old_size = size;
        std::wstring value = to.wstring();
        ::RegSetValueExW(m_key, kDownloadsId, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         DWORD((value.size() + 1) * sizeof(wchar_t)));
    }
    ~MovedDownloads() {
        if (m_had)
            ::RegSetValueExW(m_key, kDownloadsId, 0, m_type, reinterpret_cast<const BYTE*>(m_old), m_old_size);
        else
            ::RegDeleteValueW(m_key, kDownloadsId);
        ::RegCloseKey(m_key);
    }

private:
    HKEY m_key = nullptr;
    bool m_had = false;
    DWORD m_type = REG_EXPAND_SZ;
    wchar_t m_old[1024] = {};
    DWORD m_old_size = 0;
};

TEST(UserFolders, AreTheUsersOwnNotTheDataFolder) {
    auto profile = win::known_folder(FOLDERID_Profile, L"USERPROFILE");
    ASSERT_TRUE(profile);
    auto downloads = user_folder(UserFolder::Downloads);
    auto desktop = user_folder(UserFolder::Desktop);
    ASSERT_TRUE(downloads);
    ASSERT_TRUE(desktop);
    EXPECT_EQ(downloads->parent_path(), *profile);
    EXPECT_EQ(desktop->parent_path(), *profile);
    EXPECT_NE(*downloads, *desktop);
    EXPECT_TRUE(fs::is_directory(*downloads));
}

TEST(UserFolders, FollowAFolderTheUserMoved) {
    auto moved = fs::temp_directory_path() / L"qv-moved-下载";
    fs::create_directories(moved);
    {
        MovedDownloads redirect(moved);
        auto downloads = user_folder(UserFolder::Downloads);
        ASSERT_TRUE(downloads);
        EXPECT_EQ(fs::path(*downloads), moved);
    }
    fs::remove_all(moved);
}

}  // namespace
}  // namespace qv::platform
