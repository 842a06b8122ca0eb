#include "webview/webview2/tray.h"

#include <shellapi.h>

#include "platform/windows/wide.h"

namespace qv {
namespace {

constexpr const wchar_t* kTrayClass = L"QuveraTrayWindow";
constexpr UINT kIconMessage = WM_APP + 7;
constexpr UINT kIconId = 1;

using platform::win::widen;

// Copies as much of `text` as fits, always leaving the terminating zero.
template <size_t N>
void copy_into(wchar_t (&target)[N], const std::string& text) {
    std::wstring wide = widen(text);
    size_t n = std::min(wide.size(), N - 1);
    wide.copy(target, n);
    target[n] = L'\0';
}

NOTIFYICONDATAW icon_data(HWND hwnd) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = hwnd;
    data.uID = kIconId;
    return data;
}

}  // namespace

TrayIcon::TrayIcon(Actions actions, HICON icon) : m_actions(std::move(actions)), m_icon(icon) {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.lpszClassName = kTrayClass;
    ::RegisterClassExW(&wc);
    // A top-level window that is never shown, not a message-only one: only top-level windows
    // hear the "TaskbarCreated" broadcast after Explorer restarts.
    m_hwnd = ::CreateWindowExW(0, kTrayClass, L"Quvera", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, this);
    m_taskbar_created = ::RegisterWindowMessageW(L"TaskbarCreated");
    if (m_hwnd) m_available = add_icon();
}

TrayIcon::~TrayIcon() {
    if (!m_hwnd) return;
    NOTIFYICONDATAW data = icon_data(m_hwnd);
    ::Shell_NotifyIconW(NIM_DELETE, &data);
    ::SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
    ::DestroyWindow(m_hwnd);
}

bool TrayIcon::add_icon() {
    NOTIFYICONDATAW data = icon_data(m_hwnd);
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = kIconMessage;
    data.hIcon = m_icon ? m_icon : ::LoadIconW(nullptr, IDI_APPLICATION);
    copy_into(data.szTip, "Quvera");
    // The taskbar also announces itself when only the screen's scale changed: the icon is still
    // there then, and adding it again fails where updating it succeeds.
    if (!::Shell_NotifyIconW(NIM_ADD, &data) && !::Shell_NotifyIconW(NIM_MODIFY, &data)) return false;
    // Version 4: the icon's messages carry the event in the low word and a keyboard-opened menu
    // arrives as WM_CONTEXTMENU like a right click.
    data.uVersion = NOTIFYICON_VERSION_4;
    m_version4 = ::Shell_NotifyIconW(NIM_SETVERSION, &data);
    return true;
}

void TrayIcon::set_available(bool available) {
    if (available == m_available) return;
    m_available = available;
    if (m_actions.availability) m_actions.availability(available);
}

void TrayIcon::set_remote_state(const std::string& text) { m_remote = text; }

bool TrayIcon::notify(const std::string& title, const std::string& body) {
    if (!m_available) return false;
    NOTIFYICONDATAW data = icon_data(m_hwnd);
    data.uFlags = NIF_INFO;
    data.dwInfoFlags = NIIF_INFO;
    copy_into(data.szInfoTitle, title);
    copy_into(data.szInfo, body);
    return ::Shell_NotifyIconW(NIM_MODIFY, &data);
}

std::vector<std::string> TrayIcon::menu_labels() const { return {"打开 Quvera", "新任务", m_remote, "退出"}; }

void TrayIcon::show_menu() {
    HMENU menu = ::CreatePopupMenu();
    if (!menu) return;
    const auto labels = menu_labels();
    const UINT commands[] = {kOpen, kNewTask, kRemote, kQuit};
    for (size_t i = 0; i < labels.size(); ++i) {
        if (commands[i] == kQuit) ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        // The phone line reports; it does nothing when picked.
        UINT flags = MF_STRING | (commands[i] == kRemote ? MF_GRAYED : 0);
        ::AppendMenuW(menu, flags, commands[i], widen(labels[i]).c_str());
    }
    ::SetMenuDefaultItem(menu, kOpen, FALSE);
    POINT at{};
    ::GetCursorPos(&at);
    // Without being the foreground window the menu would not close when the user clicks away.
    ::SetForegroundWindow(m_hwnd);
    UINT chosen = ::TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, m_hwnd, nullptr);
    ::PostMessageW(m_hwnd, WM_NULL, 0, 0);
    ::DestroyMenu(menu);
    if (chosen) run(chosen);
}

void TrayIcon::run(UINT command) {
    const std::function<void()>* action = nullptr;
    switch (command) {
        case kOpen: action = &m_actions.open; break;
        case kNewTask: action = &m_actions.new_task; break;
        case kQuit: action = &m_actions.quit; break;
        default: return;
    }
    if (*action) (*action)();
}

LRESULT CALLBACK TrayIcon::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* self = static_cast<TrayIcon*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        self->m_hwnd = hwnd;
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<TrayIcon*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    return self ? self->handle(msg, wp, lp) : ::DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT TrayIcon::handle(UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == m_taskbar_created && m_taskbar_created) {
        // A new taskbar knows no icons: ours goes back, and a failure is news to the window.
        set_available(add_icon());
        return 0;
    }
    switch (msg) {
        case kIconMessage:
            switch (LOWORD(lp)) {
                // Version 4 follows a click's button-up with its own event: one action per click.
                case NIN_SELECT:
                case NIN_KEYSELECT: run(kOpen); return 0;
                case WM_LBUTTONUP:
                    if (!m_version4) run(kOpen);
                    return 0;
                case WM_CONTEXTMENU: show_menu(); return 0;
                case WM_RBUTTONUP:
                    if (!m_version4) show_menu();
                    return 0;
            }
            return 0;
        case WM_COMMAND: run(LOWORD(wp)); return 0;
    }
    return ::DefWindowProcW(m_hwnd, msg, wp, lp);
}

}  // namespace qv
