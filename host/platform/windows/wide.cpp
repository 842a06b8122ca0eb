#include "platform/windows/wide.h"

#include <aclapi.h>
#include <shlobj.h>

#include <memory>
#include <vector>

namespace qv::platform::win {

std::wstring widen(std::string_view utf8) {
    // The conversion call treats a length of 0 as an error, so empty text is answered here.
    if (utf8.empty()) return {};
    // The length is passed explicitly, so n counts no terminator. Flag 0 lets malformed bytes be
    // replaced instead of failing the call.
    int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    // n is in bytes: "中" is one unit and gives 3, while a surrogate pair is two units and gives 4.
    // The last two arguments must be null for CP_UTF8.
    int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring system_path(const std::filesystem::path& path) {
    const std::wstring& given = path.native();
    // A path already in one of these forms must not be prefixed a second time.
    if (given.starts_with(L"\\\\?\\") || given.starts_with(L"\\\\.\\")) return given;
    // The sizing call counts the terminator and the second call does not, so the resize afterwards
    // drops it.
    DWORD n = ::GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (n == 0) return given;  // the file call that follows reports the fault
    std::wstring full(n, L'\0');
    n = ::GetFullPathNameW(given.c_str(), n, full.data(), nullptr);
    full.resize(n);
    // CreateDirectoryW already stops 12 characters short of MAX_PATH.
    if (full.size() < MAX_PATH - 12) return full;
    // The two leading backslashes give way to the prefix: \\server\share\a becomes
    // \\?\UNC\server\share\a.
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::optional<std::wstring> env_var(const wchar_t* name) {
    DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
    // The size includes the terminator, so 0 means unset and 1 means set but empty.
    if (n <= 1) return std::nullopt;
    std::wstring value(n, L'\0');
    n = ::GetEnvironmentVariableW(name, value.data(), n);
    value.resize(n);
    if (value.empty()) return std::nullopt;
    return value;
}

// The path is copied out of found before the buffer is freed. CoTaskMemFree runs after a failure
// too and accepts null. A null env_name means no fallback.
std::optional<std::filesystem::path> known_folder(const GUID& id, const wchar_t* env_name) {
    PWSTR found = nullptr;
    std::optional<std::filesystem::path> out;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &found)) && found && *found)
        out = std::filesystem::path(found);
    ::CoTaskMemFree(found);
    if (!out && env_name) {
        if (auto value = env_var(env_name)) out = std::filesystem::path(*value);
    }
    return out;
}

uint64_t unix_ms(const FILETIME& ft) {
    constexpr uint64_t kEpoch = 116444736000000000ULL;  // 1970-01-01 in 100 ns steps since 1601
    uint64_t t = (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // The test comes first because the unsigned subtraction would wrap for earlier times. A time
    // 15,000,000 steps after kEpoch gives 1500 ms.
    return t <= kEpoch ? 0 : (t - kEpoch) / 10000;
}

Outcome<bool> owned_by_this_user(HANDLE h) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    DWORD err =
        ::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd);
    if (err != ERROR_SUCCESS) return fail("GetSecurityInfo", int(err));
    std::unique_ptr<void, decltype(&::LocalFree)> sd_owner(sd, &::LocalFree);

    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw))
        return fail("OpenProcessToken", int(::GetLastError()));
    Handle token(raw);
    for (auto kind : {TokenUser, TokenOwner}) {
        DWORD n = 0;
        ::GetTokenInformation(token.get(), kind, nullptr, 0, &n);
        std::vector<BYTE> buf(n);
        if (n == 0 || !::GetTokenInformation(token.get(), kind, buf.data(), n, &n))
            return fail("GetTokenInformation", int(::GetLastError()));
        PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid
                                     : reinterpret_cast<TOKEN_OWNER*>(buf.data())->Owner;
        if (owner && ::EqualSid(owner, sid)) return true;
    }
    return false;
}

// An existing name is no error at first. Attributes and owner are then read through the same
// handle, so both answers concern one object even if the name changes meanwhile. Opening a
// directory needs FILE_FLAG_BACKUP_SEMANTICS, and reading its owner needs READ_CONTROL.
Outcome<> own_folder(const std::filesystem::path& dir) {
    const std::wstring sys = system_path(dir);
    if (!::CreateDirectoryW(sys.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return fail("CreateDirectoryW", int(::GetLastError()));
    // Look at what the name holds without following a link planted by someone else.
    Handle h(::CreateFileW(sys.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) return fail("CreateFileW", int(::GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h.get(), &info)) return fail("GetFileInformationByHandle", int(::GetLastError()));
    // A junction carries the directory bit as well as the reparse bit, so testing for a directory
    // alone would let it through.
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return fail(Fault::Refused, "open", narrow(dir.native()));
    auto ours = owned_by_this_user(h.get());
    if (!ours) return std::unexpected(ours.error());
    if (!*ours) return fail(Fault::Refused, "owner", narrow(dir.native()));
    return {};
}

}  // namespace qv::platform::win
