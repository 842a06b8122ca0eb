#include "platform/elements.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/ocr.h"

namespace qv::platform {
namespace {

// Wine answers to powershell.exe with a stub that runs no script: UI Automation and
// Windows.Media.Ocr are reached through Windows PowerShell, so there both say so plainly.
bool under_wine() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

constexpr const wchar_t* kChildVariable = L"QV_ELEMENTS_TEST_WINDOW";

// UI Automation never lists this program's own windows, so the test window is shown by a
// second run of this test program: started with the variable set, it shows the window with
// the two buttons until it is closed, and never runs the tests.
const bool kIsWindowChild = [] {
    wchar_t title[128];
    if (!::GetEnvironmentVariableW(kChildVariable, title, 128)) return false;
    HINSTANCE self = ::GetModuleHandleW(nullptr);
    HWND window = ::CreateWindowExW(0, L"STATIC", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 120, 140, 420, 220, nullptr,
                                    nullptr, self, nullptr);
    ::CreateWindowExW(0, L"BUTTON", L"确定", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 30, 100, 150, 60, window, nullptr,
                      self, nullptr);
    ::CreateWindowExW(0, L"BUTTON", L"取消", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 220, 100, 150, 60, window, nullptr,
                      self, nullptr);
    MSG msg;
    // Ends after a minute at the latest, should the test that started it be gone.
    ::SetTimer(window, 1, 60'000, nullptr);
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0 && msg.message != WM_TIMER) ::DispatchMessageW(&msg);
    ::ExitProcess(0);
}();

class WindowChild {
public:
    explicit WindowChild(const wchar_t* title) {
        wchar_t self[MAX_PATH];
        ::GetModuleFileNameW(nullptr, self, MAX_PATH);
        ::SetEnvironmentVariableW(kChildVariable, title);
        STARTUPINFOW si{sizeof si};
        std::wstring line = L"\"" + std::wstring(self) + L"\"";
        m_started = ::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &m_pi);
        ::SetEnvironmentVariableW(kChildVariable, nullptr);
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    ~WindowChild() {
        if (!m_started) return;
        ::TerminateProcess(m_pi.hProcess, 0);
        ::CloseHandle(m_pi.hThread);
        ::CloseHandle(m_pi.hProcess);
    }
    bool started() const { return m_started; }

private:
    PROCESS_INFORMATION m_pi{};
    bool m_started = false;
};

bool inside(const ScreenRect& inner, const ScreenRect& outer) {
    return !inner.empty() && inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
           inner.y + inner.h <= outer.y + outer.h;
}

TEST(Elements, ButtonsOfAWindowAreListedInsideIt) {
    if (under_wine()) {
        auto listed = list_window_elements("qv-elements-test", 50);
        ASSERT_FALSE(listed);
        EXPECT_EQ(listed.error().fault, Fault::Unsupported) << listed.error();
        EXPECT_EQ(listed.error().call, "powershell.exe");
        return;
    }
    WindowChild child(L"qv-elements-test 按钮");
    ASSERT_TRUE(child.started());
    auto listed = list_window_elements("qv-elements-test", 50);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->title, "qv-elements-test 按钮");
    int buttons = 0;
    for (const auto& e : listed->elements) {
        EXPECT_TRUE(inside(e.rect, listed->rect)) << e.name;
        if (e.role == "button" && (e.name == "确定" || e.name == "取消")) ++buttons;
    }
    EXPECT_EQ(buttons, 2);
}

TEST(OcrBoxes, AFileThatIsNoPicture) {
    auto file = std::filesystem::temp_directory_path() / "qv-ocr-boxes-not-a-picture.png";
    {
        HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        ::WriteFile(h, "plain text", 10, &written, nullptr);
        ::CloseHandle(h);
    }
    auto boxes = recognise_boxes(file, std::nullopt);
    ASSERT_FALSE(boxes);
    if (under_wine()) {
        EXPECT_EQ(boxes.error().fault, Fault::Unsupported) << boxes.error();
        EXPECT_EQ(boxes.error().call, "powershell.exe");
    } else {
        EXPECT_TRUE(boxes.error().fault == Fault::NotDecodable || boxes.error().fault == Fault::NoData)
            << boxes.error();
    }
}

}  // namespace
}  // namespace qv::platform
