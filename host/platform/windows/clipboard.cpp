#include "platform/clipboard.h"

#include <windows.h>

#include <climits>
#include <cwchar>

#include "platform/windows/wide.h"

namespace qv::platform {
namespace {

// Another program may hold the clipboard for a moment (a clipboard manager copying what
// changed); a program that keeps it longer than this must not hang the command.
constexpr int kOpenTries = 20;
constexpr DWORD kOpenNap = 50;

// Holds the clipboard open for one read or write.
class OpenClipboardScope {
public:
    explicit OpenClipboardScope(HWND owner) {
        for (int i = 0; i < kOpenTries && !m_open; ++i) {
            if (i > 0) ::Sleep(kOpenNap);
            m_open = ::OpenClipboard(owner);
        }
    }
    ~OpenClipboardScope() {
        if (m_open) ::CloseClipboard();
    }
    explicit operator bool() const { return m_open; }

private:
    bool m_open = false;
};

// Text set with no owner window is dropped by EmptyClipboard's rules, so a write owns the
// clipboard through a message-only window of its own for the moment it takes.
class OwnerWindow {
public:
    OwnerWindow()
        : m_hwnd(::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ::GetModuleHandleW(nullptr),
                                   nullptr)) {}
    ~OwnerWindow() {
        if (m_hwnd) ::DestroyWindow(m_hwnd);
    }
    HWND get() const { return m_hwnd; }

private:
    HWND m_hwnd;
};

}  // namespace

Outcome<std::string> clipboard_text() {
    OpenClipboardScope open(nullptr);
    if (!open) return fail(Fault::TimedOut, "OpenClipboard");
    // Windows offers CF_UNICODETEXT for text put there in any of its text formats.
    if (!::IsClipboardFormatAvailable(CF_UNICODETEXT)) return fail(Fault::Empty, "GetClipboardData");
    HANDLE data = ::GetClipboardData(CF_UNICODETEXT);
    if (!data) return fail(Fault::Empty, "GetClipboardData");
    auto* text = static_cast<const wchar_t*>(::GlobalLock(data));
    if (!text) return fail("GlobalLock", win::last_error());
    size_t capacity = ::GlobalSize(data) / sizeof(wchar_t);
    std::string out = win::narrow({text, wcsnlen(text, capacity)});
    ::GlobalUnlock(data);
    return out;
}

Outcome<> set_clipboard_text(const std::string& text) {
    if (text.size() > size_t(INT_MAX)) return fail(Fault::TooLarge, "SetClipboardData");
    std::wstring wide = win::widen(text);
    HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
    if (!memory) return fail(Fault::TooLarge, "GlobalAlloc");
    auto* copy = static_cast<wchar_t*>(::GlobalLock(memory));
    std::wmemcpy(copy, wide.c_str(), wide.size() + 1);
    ::GlobalUnlock(memory);

    OwnerWindow owner;
    if (!owner.get()) {
        int code = win::last_error();
        ::GlobalFree(memory);
        return fail("CreateWindowExW", code);
    }
    OpenClipboardScope open(owner.get());
    if (!open) {
        ::GlobalFree(memory);
        return fail(Fault::TimedOut, "OpenClipboard");
    }
    if (!::EmptyClipboard() || !::SetClipboardData(CF_UNICODETEXT, memory)) {
        int code = win::last_error();
        ::GlobalFree(memory);
        return fail("SetClipboardData", code);
    }
    // The clipboard owns the memory from here on.
    return {};
}

}  // namespace qv::platform
