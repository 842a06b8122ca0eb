/*
 * Starts the program at login through a value under the current user's Run key. Enabling writes a
 * complete command line as that value, replacing an earlier one; disabling deletes it. The query
 * looks only at whether a non-empty text is stored, not at which program it names.
 */
#include "platform/autostart.h"

#include <windows.h>

#include "platform/windows/command_line.h"
#include "platform/windows/wide.h"

namespace qv::platform {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kValue[] = L"Quvera";

}  // namespace

Outcome<bool> autostart_enabled() {
    DWORD type = 0, size = 0;
    // With no buffer given, only the size is asked for. RRF_NOEXPAND takes the text as stored,
    // without filling in environment variables.
    LONG rc = ::RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValue, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                             &type, nullptr, &size);
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return false;
    if (rc != ERROR_SUCCESS) return fail("RegGetValueW", int(rc));
    // The size is in bytes and includes the closing NUL, so an empty text (2 bytes) counts as off.
    return size > sizeof(wchar_t);
}

Outcome<> set_autostart(bool enabled, const std::filesystem::path& program, const std::vector<std::string>& args) {
    if (!enabled) {
        LONG rc = ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kValue);
        // A value or key that is already gone counts as success, so disabling twice is fine.
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND && rc != ERROR_PATH_NOT_FOUND)
            return fail("RegDeleteKeyValueW", int(rc));
        return {};
    }
    std::wstring line;
    // The program path is always quoted: an unquoted path with spaces would let the session
    // start C:\Program.exe instead.
    line.push_back(L'"');
    line += program.wstring();
    line.push_back(L'"');
    for (const auto& a : args) {
        line.push_back(L' ');
        // Quotes are added only where needed: --tray stays bare, while an argument with a space is
        // wrapped.
        win::append_quoted(line, win::widen(a));
    }
    HKEY key = nullptr;
    LONG rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return fail("RegCreateKeyExW", int(rc));
    // The size is in bytes and must cover the closing NUL: a line of 10 characters is stored as 22
    // bytes.
    rc = ::RegSetValueExW(key, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(line.c_str()),
                          DWORD((line.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return fail("RegSetValueExW", int(rc));
    return {};
}

}  // namespace qv::platform
