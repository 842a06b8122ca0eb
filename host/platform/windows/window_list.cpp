#include "platform/window_list.h"

#include <windows.h>
// After windows.h, which it needs.
#include <dwmapi.h>

#include "platform/windows/wide.h"

namespace qv::platform {
namespace {

BOOL CALLBACK collect(HWND window, LPARAM param) {
    auto& out = *reinterpret_cast<std::vector<TitledWindow>*>(param);
    if (!::IsWindowVisible(window)) return TRUE;
    // Visible to Windows but not drawn: a suspended store app, a window on another
    // virtual desktop. Not on the screen, so not in the list.
    DWORD cloaked = 0;
    if (SUCCEEDED(::DwmGetWindowAttribute(window, DWMWA_CLOAKED, &cloaked, sizeof cloaked)) && cloaked) return TRUE;
    int length = ::GetWindowTextLengthW(window);
    if (length <= 0) return TRUE;
    std::wstring title(size_t(length) + 1, L'\0');
    title.resize(size_t(::GetWindowTextW(window, title.data(), length + 1)));
    if (title.empty()) return TRUE;
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    if (pid == 0) return TRUE;
    out.push_back({pid, win::narrow(title)});
    return TRUE;
}

}  // namespace

// EnumWindows goes from the top of the stacking order down.
Outcome<std::vector<TitledWindow>> list_titled_windows() {
    std::vector<TitledWindow> out;
    if (!::EnumWindows(collect, reinterpret_cast<LPARAM>(&out))) return fail("EnumWindows", win::last_error());
    return out;
}

}  // namespace qv::platform
