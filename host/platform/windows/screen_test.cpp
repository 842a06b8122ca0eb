#include "platform/screen.h"

#include <gtest/gtest.h>

#include <windows.h>
// After windows.h, which it needs.
#include <wincodec.h>

#include <filesystem>
#include <fstream>

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

struct Decoded {
    UINT width = 0, height = 0;
    std::vector<BYTE> bgra;  // top row first
};

// Reads the file back through WIC's PNG decoder, as any viewer would.
Decoded decode(const fs::path& file) {
    Decoded d;
    IWICImagingFactory* factory = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICBitmapSource* converted = nullptr;
    if (SUCCEEDED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory))) &&
        SUCCEEDED(factory->CreateDecoderFromFilename(file.c_str(), nullptr, GENERIC_READ,
                                                     WICDecodeMetadataCacheOnDemand, &decoder)) &&
        SUCCEEDED(decoder->GetFrame(0, &frame)) &&
        SUCCEEDED(::WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame, &converted)) &&
        SUCCEEDED(converted->GetSize(&d.width, &d.height))) {
        d.bgra.resize(size_t(d.width) * d.height * 4);
        if (FAILED(converted->CopyPixels(nullptr, d.width * 4, UINT(d.bgra.size()), d.bgra.data()))) d.bgra.clear();
    }
    for (IUnknown* p : {static_cast<IUnknown*>(converted), static_cast<IUnknown*>(frame),
                        static_cast<IUnknown*>(decoder), static_cast<IUnknown*>(factory)})
        if (p) p->Release();
    return d;
}

// The window class has no background brush, so the colour comes from here. For WM_ERASEBKGND wp
// carries the device context, and returning 1 says the background is done.
LRESULT CALLBACK paint_orange(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_ERASEBKGND) {
        RECT r;
        ::GetClientRect(w, &r);
        HBRUSH brush = ::CreateSolidBrush(RGB(250, 120, 10));
        ::FillRect(HDC(wp), &r, brush);
        ::DeleteObject(brush);
        return 1;
    }
    return ::DefWindowProcW(w, msg, wp, lp);
}

TEST(Screen, CapturesWhatIsShownAsPng) {
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    // An orange block at a known place: the picture must have it there, in its colours.
    WNDCLASSW wc{};
    wc.lpfnWndProc = paint_orange;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QvScreenTest";
    ::RegisterClassW(&wc);
    // Covers x 40 to 159 and y 30 to 109 in screen coordinates; topmost, so ordinary windows do
    // not hide it.
    HWND block = ::CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"", WS_POPUP | WS_VISIBLE, 40, 30, 120, 80,
                                   nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(block, nullptr);
    ::UpdateWindow(block);
    // At least half a second of handling messages, so that the window is painted and on the screen
    // before the capture.
    for (int i = 0; i < 50; ++i) {
        MSG m;
        while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&m);
        ::Sleep(10);
    }

    auto dir = fs::temp_directory_path() / "qv-screen-test";
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto file = dir / "shot.png";
    // The temporary stream closes at the end of this statement, so it no longer holds the file
    // when the capture deletes it.
    std::ofstream(file) << "an older file at the name";  // replaced, not appended to

    // The window is destroyed before the result is asserted, so a failed capture does not leave it
    // on the screen.
    auto size = capture_screen_png(file);
    ::DestroyWindow(block);
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(size->width, ::GetSystemMetrics(SM_CXVIRTUALSCREEN));
    EXPECT_EQ(size->height, ::GetSystemMetrics(SM_CYVIRTUALSCREEN));

    auto picture = decode(file);
    ASSERT_EQ(picture.width, UINT(size->width));
    ASSERT_EQ(picture.height, UINT(size->height));
    ASSERT_FALSE(picture.bgra.empty());
    // The block's centre is (100, 70) on the screen; subtracting the virtual origin gives its
    // place in the picture. With a monitor 1920 pixels wide to the left of the primary, x is 100 +
    // 1920 = 2020.
    int x = 40 + 60 - ::GetSystemMetrics(SM_XVIRTUALSCREEN), y = 30 + 40 - ::GetSystemMetrics(SM_YVIRTUALSCREEN);
    // Four bytes a pixel with no row padding, stored blue, green, red, alpha, hence red at index
    // 2.
    const BYTE* px = &picture.bgra[(size_t(y) * picture.width + x) * 4];
    EXPECT_EQ(px[2], 250);  // red
    EXPECT_EQ(px[1], 120);
    EXPECT_EQ(px[0], 10);
    EXPECT_EQ(px[3], 255);  // opaque
    ::CoUninitialize();
}

}  // namespace
}  // namespace qv::platform
