#pragma once
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

// Shared by the Windows platform files: the system speaks UTF-16, the Host speaks UTF-8.
namespace qv::platform::win {

// UTF-8 to UTF-16; malformed bytes become U+FFFD.
std::wstring widen(std::string_view utf8);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view utf16);

// The path as the file calls want it: made absolute and, when it is longer than the old
// MAX_PATH limit, given the \\?\ prefix that lifts the limit. That prefix switches off
// every normalisation ("..", "/"), which is why the full path is made first.
std::wstring system_path(const std::filesystem::path& path);

// A known folder (FOLDERID_...), else the environment variable, else nullopt.
std::optional<std::filesystem::path> known_folder(const GUID& id, const wchar_t* env_name);

// The environment variable as this process's environment block holds it (what child
// processes inherit), or nullopt when unset or empty.
std::optional<std::wstring> env_var(const wchar_t* name);

// The calling thread's last error as the int an Error carries.
inline int last_error() { return int(::GetLastError()); }

// Milliseconds since 1970 of a FILETIME; 0 for anything before.
uint64_t unix_ms(const FILETIME& ft);

// Whether the open file or folder belongs to this user: owned by the user, or by the
// token's default owner (the Administrators group for an elevated administrator).
Outcome<bool> owned_by_this_user(HANDLE h);

// Makes `dir` when missing and accepts it when it is a real folder this user owns.
// Refused ("open") for a link, junction or file at the name, and ("owner") for a folder of
// someone else, the path as detail; nothing is followed or changed then.
Outcome<> own_folder(const std::filesystem::path& dir);

// Owns a kernel handle; both INVALID_HANDLE_VALUE and null mean none.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : m_h(h) {}
    ~Handle() { reset(); }
    Handle(Handle&& o) noexcept : m_h(o.release()) {}
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            reset();
            m_h = o.release();
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return m_h; }
    bool valid() const { return m_h && m_h != INVALID_HANDLE_VALUE; }
    HANDLE release() {
        HANDLE h = m_h;
        m_h = nullptr;
        return h;
    }
    void reset() {
        if (valid()) ::CloseHandle(m_h);
        m_h = nullptr;
    }
    // Closes now and answers the error, so a late write failure is not lost.
    DWORD close() {
        HANDLE h = release();
        if (!h || h == INVALID_HANDLE_VALUE) return 0;
        return ::CloseHandle(h) ? 0 : ::GetLastError();
    }

private:
    HANDLE m_h = nullptr;
};

}  // namespace qv::platform::win
