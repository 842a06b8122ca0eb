#include "webview/webview2/tray.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// The menu's picks reach the window's actions, and the line that only reports does nothing.
TEST(TrayIcon, MenuCommandsReachTheirActionsAndThePhoneLineFollowsTheRelay) {
    std::vector<std::string> ran;
    TrayIcon tray({.open = [&] { ran.push_back("open"); },
                   .new_task = [&] { ran.push_back("new_task"); },
                   .quit = [&] { ran.push_back("quit"); },
                   .availability = nullptr},
                  nullptr);
    ASSERT_NE(tray.hwnd(), nullptr);
    for (UINT command :
         std::initializer_list<UINT>{TrayIcon::kNewTask, TrayIcon::kRemote, TrayIcon::kOpen, 99u, TrayIcon::kQuit})
        ::SendMessageW(tray.hwnd(), WM_COMMAND, MAKEWPARAM(command, 0), 0);
    EXPECT_EQ(ran, (std::vector<std::string>{"new_task", "open", "quit"}));

    EXPECT_EQ(tray.menu_labels(), (std::vector<std::string>{"打开 Quvera", "新任务", "手机远程：未连接", "退出"}));
    tray.set_remote_state("手机远程：手机已连接");
    EXPECT_EQ(tray.menu_labels()[2], "手机远程：手机已连接");
}

// The taskbar announces itself after Explorer restarts and after a change of scale, when the
// icon may still be there: either way the icon stays available. A balloon needs the icon.
TEST(TrayIcon, ANewTaskbarGetsTheIconBack) {
    std::vector<bool> heard;
    TrayIcon tray({.open = nullptr,
                   .new_task = nullptr,
                   .quit = nullptr,
                   .availability = [&](bool available) { heard.push_back(available); }},
                  nullptr);
    // Wine's desktop process serves a notification area, as Explorer does.
    ASSERT_TRUE(tray.available());
    ::SendMessageW(tray.hwnd(), ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(tray.available());
    EXPECT_TRUE(heard.empty());
    EXPECT_TRUE(tray.notify("标题", std::string(500, 'x')));  // cut to fit, not refused
}

}  // namespace
}  // namespace qv
