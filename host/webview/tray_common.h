#pragma once
#include <filesystem>
#include <functional>

namespace qv {

// What the tray icon's menu does, in both windows (GTK and WebView2).
struct TrayActions {
    std::function<void()> open;
    std::function<void()> new_task;
    std::function<void()> quit;
    // The tray host (or taskbar) came or went.
    std::function<void(bool)> availability;
};

// What the program says the first time closing the window only hides it: where it went and how
// to end it. Both windows (GTK and WebView2) say the same.
inline constexpr const char* kTrayNoticeTitle = "Quvera 仍在运行";
inline constexpr const char* kTrayNoticeBody =
    "窗口已收进系统托盘，手机远程和正在运行的任务会继续。点击托盘图标打开 Quvera；要退出，请在托盘菜单中选择“退出”。";

// True once per user: the first call leaves a marker in `data_dir`, later calls find it.
bool claim_first_tray_notice(const std::filesystem::path& data_dir);

}  // namespace qv
