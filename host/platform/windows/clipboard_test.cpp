/*
 * Exercises the real system clipboard: text written and read back, a clipboard without text, and
 * one that another thread keeps open.
 */
#include "platform/clipboard.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

namespace qv::platform {
namespace {

TEST(Clipboard, TextRoundTrip) {
    // Chinese, an astral character, CR LF kept as it is; the text ends at a NUL.
    struct Case {
        // The two differ only where a NUL cuts the text. The empty row reads back as an empty
        // text, not as Fault::Empty, because a lone NUL is still stored as text.
        std::string set;
        std::string read;
    } cases[] = {
        {"中文剪贴板 😀\r\nsecond line\n", "中文剪贴板 😀\r\nsecond line\n"},
        {std::string("before") + '\0' + "after", "before"},
        {"", ""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(set_clipboard_text(c.set)) << c.read;
        auto text = clipboard_text();
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(*text, c.read);
    }
}

TEST(Clipboard, EmptyWhenNoText) {
    ASSERT_TRUE(::OpenClipboard(nullptr));
    // Leaves no format at all on the clipboard, unlike setting an empty text.
    ASSERT_TRUE(::EmptyClipboard());
    ::CloseClipboard();
    auto text = clipboard_text();
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().fault, Fault::Empty);
}

TEST(Clipboard, HeldElsewhereIsATimeoutNotAHang) {
    // Held through a window of another thread for longer than a read waits.
    HANDLE opened = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Both events are manual-reset, so a signal sent before the other thread starts waiting is not
    // lost.
    HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The window is created and destroyed on this thread, as DestroyWindow works only from the
    // thread that owns the window.
    std::thread holder([&] {
        HWND window = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        bool held = ::OpenClipboard(window);
        ::SetEvent(opened);
        ::WaitForSingleObject(release, 10'000);
        if (held) ::CloseClipboard();
        ::DestroyWindow(window);
    });
    ::WaitForSingleObject(opened, 5000);
    // Timed from after the holder's signal. The read makes 20 tries with 19 naps of 50 ms between
    // them, about 950 ms, well inside the 5 s limit checked below; the holder waits up to 10 s.
    auto start = std::chrono::steady_clock::now();
    auto text = clipboard_text();
    auto waited = std::chrono::steady_clock::now() - start;
    ::SetEvent(release);
    // Joined before the assertions: a failing ASSERT returns at once, and destroying a thread that
    // is still joinable ends the process.
    holder.join();
    ::CloseHandle(opened);
    ::CloseHandle(release);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().fault, Fault::TimedOut);
    EXPECT_LT(waited, std::chrono::seconds(5));
}

}  // namespace
}  // namespace qv::platform
