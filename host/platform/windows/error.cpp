#include <windows.h>

#include "platform/error.h"
#include "platform/windows/wide.h"

namespace qv::platform {

std::string system_error_text(int code) {
    wchar_t* text = nullptr;
    DWORD n =
        ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, DWORD(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring words = n && text ? std::wstring(text, n) : std::wstring();
    if (text) ::LocalFree(text);
    // The system ends its messages with a full stop and a line break; the callers add their own.
    while (!words.empty() && (words.back() == L'\r' || words.back() == L'\n' || words.back() == L' ' ||
                              words.back() == L'.' || words.back() == L'\x3002'))
        words.pop_back();
    return words.empty() ? "Unknown error" : win::narrow(words);
}

}  // namespace qv::platform
