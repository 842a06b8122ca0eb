#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "webview/tray_common.h"

namespace qv {

// The program's icon in the taskbar's notification area, with its menu. Explorer may not be
// running (or may restart): available() says whether the icon is there now, and the icon is
// put back when a new taskbar announces itself.
class TrayIcon {
public:
    using Actions = TrayActions;
    // The menu's commands, as WM_COMMAND carries them.
    enum Command : UINT { kOpen = 1, kNewTask = 2, kRemote = 3, kQuit = 4 };

    // `icon`: shown in the notification area; not owned.
    TrayIcon(Actions actions, HICON icon);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    bool available() const { return m_available; }
    // The phone-remote line of the menu.
    void set_remote_state(const std::string& text);
    // A balloon beside the icon; false when there is no icon to show it at.
    bool notify(const std::string& title, const std::string& body);
    // The menu's lines in order, as the user will see them.
    std::vector<std::string> menu_labels() const;
    // The hidden window that receives the icon's and the menu's messages.
    HWND hwnd() const { return m_hwnd; }

private:
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
    bool add_icon();
    void set_available(bool available);
    void show_menu();
    void run(UINT command);

    Actions m_actions;
    HICON m_icon;
    HWND m_hwnd = nullptr;
    UINT m_taskbar_created = 0;
    bool m_available = false;
    bool m_version4 = false;
    std::string m_remote = "手机远程：未连接";
};

}  // namespace qv
