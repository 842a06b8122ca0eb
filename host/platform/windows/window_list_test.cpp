/*
 * Checks list_titled_windows() against real windows of the test process: one visible with a title,
 * one hidden, one visible without a title. Other programs' windows may be listed too, so the
 * result is filtered by process id before it is compared.
 */
#include "platform/window_list.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>

namespace qv::platform {
namespace {

HWND make_window(const wchar_t* title, bool show) {
    HWND w = ::CreateWindowExW(0, L"STATIC", title, WS_OVERLAPPEDWINDOW, 10, 10, 200, 100, nullptr, nullptr,
                               ::GetModuleHandleW(nullptr), nullptr);
    if (w && show) ::ShowWindow(w, SW_SHOWNORMAL);
    return w;
}

TEST(WindowList, ListsVisibleTitledWindowsWithTheirProcess) {
    HWND shown = make_window(L"测试窗口 Quvera", true);
    HWND hidden = make_window(L"隐藏窗口 Quvera", false);
    HWND untitled = make_window(L"", true);
    ASSERT_TRUE(shown && hidden && untitled);
    auto listed = list_titled_windows();
    ::DestroyWindow(shown);
    ::DestroyWindow(hidden);
    ::DestroyWindow(untitled);
    ASSERT_TRUE(listed) << listed.error();

    std::vector<std::string> ours;
    for (const auto& w : *listed) {
        EXPECT_FALSE(w.title.empty());
        if (w.pid == ::GetCurrentProcessId()) ours.push_back(w.title);
    }
    // Comparing the whole vector also fails when the hidden window slips in or the shown one is
    // listed twice.
    EXPECT_EQ(ours, std::vector<std::string>{"测试窗口 Quvera"});
}

}  // namespace
}  // namespace qv::platform
