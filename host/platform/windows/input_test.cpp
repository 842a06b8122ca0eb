#include "platform/input.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace qv::platform {
namespace {

// What the test window received.
std::wstring g_chars;
int g_clicks = 0;

LRESULT CALLBACK record(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    // A character beyond 16 bits arrives as two messages, whose halves join again in g_chars.
    if (msg == WM_CHAR) g_chars.push_back(wchar_t(wp));
    if (msg == WM_LBUTTONUP) ++g_clicks;
    return ::DefWindowProcW(w, msg, wp, lp);
}

// Delivers what arrives within `ms`.
void pump(DWORD ms) {
    DWORD end = ::GetTickCount() + ms;
    while (::GetTickCount() < end) {
        MSG m;
        while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&m);
            ::DispatchMessageW(&m);
        }
        ::Sleep(10);
    }
}

class Input : public testing::Test {
protected:
    void SetUp() override {
        WNDCLASSW wc{};
        wc.lpfnWndProc = record;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"QvInputTest";
        ::RegisterClassW(&wc);
        // The window covers x 100 to 399 and y 100 to 299, so the click at (200, 150) lands
        // inside.
        m_window = ::CreateWindowExW(WS_EX_TOPMOST, L"QvInputTest", L"input", WS_POPUP | WS_VISIBLE, 100, 100, 300, 200,
                                     nullptr, nullptr, wc.hInstance, nullptr);
        ASSERT_NE(m_window, nullptr);
        ::SetForegroundWindow(m_window);
        ::SetFocus(m_window);
        // Lets activation and stray input settle before the counters are cleared.
        pump(300);
        g_chars.clear();
        g_clicks = 0;
    }
    void TearDown() override { ::DestroyWindow(m_window); }
    HWND m_window = nullptr;
};

TEST_F(Input, PointerLandsOnThePixelAsked) {
    int left = ::GetSystemMetrics(SM_XVIRTUALSCREEN), top = ::GetSystemMetrics(SM_YVIRTUALSCREEN);
    int right = left + ::GetSystemMetrics(SM_CXVIRTUALSCREEN) - 1,
        bottom = top + ::GetSystemMetrics(SM_CYVIRTUALSCREEN) - 1;
    POINT targets[] = {{left, top}, {right, bottom}, {123, 457}, {right / 2 + 1, bottom / 3}};
    for (auto t : targets) {
        ASSERT_TRUE(move_pointer(t.x, t.y));
        pump(50);
        POINT at{};
        ::GetCursorPos(&at);
        EXPECT_EQ(at.x, t.x);
        EXPECT_EQ(at.y, t.y);
    }
}

TEST_F(Input, ClickReachesTheWindowUnderThePointer) {
    ASSERT_TRUE(move_pointer(200, 150));
    pump(50);
    ASSERT_TRUE(click_left_button());
    pump(300);
    EXPECT_EQ(g_clicks, 1);
}

TEST_F(Input, CharactersArriveWhateverTheLayout) {
    std::vector<KeyEvent> events;
    for (Key k : {Key::character(U'A'), Key::character(U'中'), Key::character(U'😀'), Key::special(NamedKey::Enter)}) {
        events.push_back({k, true});
        events.push_back({k, false});
    }
    ASSERT_TRUE(send_key_events(events));
    pump(500);
    // Enter yields a carriage return, not a newline.
    EXPECT_EQ(g_chars, L"A中😀\r");

    // Half a surrogate pair is no character, so the whole list is refused before anything is sent.
    auto lone_half = send_key_events({{Key::character(0xD800), true}});
    ASSERT_FALSE(lone_half);
    EXPECT_EQ(lone_half.error().fault, Fault::Unsupported);
}

}  // namespace
}  // namespace qv::platform
