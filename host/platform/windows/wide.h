#pragma once
#include <windows.h>

#include <string>
#include <string_view>

// The Host speaks UTF-8; Windows' own calls speak UTF-16. Invalid input turns into
// U+FFFD rather than failing: a garbled title or path is still better than none.
namespace qv::platform::win {

inline std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
    return out;
}

inline std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The calling thread's last error as the int an Error carries.
inline int last_error() { return int(GetLastError()); }

}  // namespace qv::platform::win
