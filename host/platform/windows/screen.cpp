#include "platform/screen.h"

#include <windows.h>
// After windows.h, which they need.
#include <objidl.h>
#include <sddl.h>
#include <wincodec.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/windows/dpi.h"
#include "platform/windows/wide.h"

namespace qv::platform {
namespace {

// A pixel buffer of this many pixels or more is not a screen; refuse it rather than
// allocate gigabytes.
constexpr uint64_t kMaxPixels = 200'000'000;

template <typename T>
struct ComPtr {
    T* p = nullptr;
    ~ComPtr() {
        if (p) p->Release();
    }
    // For calls that hand back an interface. Use it on an empty ComPtr: a pointer already held
    // would be overwritten without its Release.
    T** out() { return &p; }
    T* operator->() const { return p; }
};

// Turns a failed HRESULT into an Error whose detail is the code in hex; E_FAIL, for one, reads
// "HRESULT 0x80004005".
std::unexpected<Error> com_failed(const char* call, HRESULT hr) {
    char text[32];
    std::snprintf(text, sizeof text, "HRESULT 0x%08lX", static_cast<unsigned long>(hr));
    return fail(Fault::Refused, call, text);
}

// COM for the calling thread for as long as the capture takes; a thread that already has
// it keeps it as it was.
struct ComScope {
    HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ~ComScope() {
        // S_FALSE, the answer when the thread already had COM in this mode, counts as success and
        // must be balanced too. A failed call added no reference, so it must not be undone.
        if (SUCCEEDED(hr)) ::CoUninitialize();
    }
};

struct ScreenDc {
    HDC dc = ::GetDC(nullptr);
    ~ScreenDc() {
        if (dc) ::ReleaseDC(nullptr, dc);
    }
};

struct MemoryDc {
    HDC dc;
    HGDIOBJ before = nullptr;
    explicit MemoryDc(HDC like) : dc(::CreateCompatibleDC(like)) {}
    ~MemoryDc() {
        if (before) ::SelectObject(dc, before);
        if (dc) ::DeleteDC(dc);
    }
};

struct Bitmap {
    HBITMAP bitmap = nullptr;
    ~Bitmap() {
        if (bitmap) ::DeleteObject(bitmap);
    }
};

// The screen as rows of 24-bit BGR, top row first, each row padded to 4 bytes.
struct Picture {
    // encode_png passes these sizes to WIC as they are, so bgr must hold exactly stride * height
    // bytes.
    int width = 0, height = 0;
    UINT stride = 0;
    std::vector<BYTE> bgr;
};

Outcome<Picture> grab_screen() {
    // Constructed before the metrics are read and alive until return, so the sizes and the copy
    // are both taken within its scope.
    win::PhysicalPixels pixels;
    // The virtual screen spans all monitors, and its origin is negative when one stands left of or
    // above the primary. BitBlt therefore reads from (left, top) and writes to (0, 0).
    int left = ::GetSystemMetrics(SM_XVIRTUALSCREEN), top = ::GetSystemMetrics(SM_YVIRTUALSCREEN);
    int w = ::GetSystemMetrics(SM_CXVIRTUALSCREEN), h = ::GetSystemMetrics(SM_CYVIRTUALSCREEN);
    // The product is taken in 64 bits because two ints could overflow. Below the limit the 32-bit
    // copy stays under 800 MB, so the byte counts cast to UINT later fit.
    if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) >= kMaxPixels) return fail(Fault::TooLarge, "GetSystemMetrics");
    ScreenDc screen;
    if (!screen.dc) return fail(Fault::NoDisplay, "GetDC");
    MemoryDc memory(screen.dc);
    if (!memory.dc) return fail("CreateCompatibleDC", win::last_error());
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;  // top row first
    info.bmiHeader.biPlanes = 1;
    // At 32 bits a row is exactly w * 4 bytes with no padding, which the copy loop relies on when
    // it steps through the rows.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    Bitmap dib;
    // GDI allocates the pixels and sets bits to them. They belong to the bitmap, so they are
    // copied into the Picture before dib goes out of scope.
    dib.bitmap = ::CreateDIBSection(screen.dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!dib.bitmap || !bits) return fail(Fault::TooLarge, "CreateDIBSection");
    memory.before = ::SelectObject(memory.dc, dib.bitmap);
    // CAPTUREBLT: layered windows (menus, tooltips, translucent windows) are in the picture too.
    if (!::BitBlt(memory.dc, 0, 0, w, h, screen.dc, left, top, SRCCOPY | CAPTUREBLT))
        return fail(Fault::Refused, "BitBlt");
    ::GdiFlush();

    // Rounds the row up to a multiple of 4: a width of 1366 gives 4098 bytes, and (4098 + 3) & ~3
    // makes 4100, leaving two bytes of padding that resize sets to zero.
    Picture picture{w, h, UINT((w * 3 + 3) & ~3), {}};
    picture.bgr.resize(size_t(picture.stride) * size_t(h));
    const auto* from = static_cast<const BYTE*>(bits);
    for (int y = 0; y < h; ++y) {
        const BYTE* in = from + size_t(y) * size_t(w) * 4;
        BYTE* out = picture.bgr.data() + size_t(y) * picture.stride;
        // The fourth byte a screen copy leaves is not alpha: dropped, not made transparency.
        for (int x = 0; x < w; ++x) {
            out[x * 3] = in[x * 4];
            out[x * 3 + 1] = in[x * 4 + 1];
            out[x * 3 + 2] = in[x * 4 + 2];
        }
    }
    return picture;
}

Outcome<std::string> encode_png(const Picture& picture) {
    ComScope com;
    if (FAILED(com.hr) && com.hr != RPC_E_CHANGED_MODE) return com_failed("CoInitializeEx", com.hr);
    ComPtr<IWICImagingFactory> factory;
    HRESULT hr =
        ::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(factory.out()));
    if (FAILED(hr)) return com_failed("CoCreateInstance", hr);
    ComPtr<IStream> stream;
    if (FAILED(hr = ::CreateStreamOnHGlobal(nullptr, TRUE, stream.out())))
        return com_failed("CreateStreamOnHGlobal", hr);
    ComPtr<IWICBitmapEncoder> encoder;
    if (FAILED(hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.out())))
        return com_failed("CreateEncoder", hr);
    if (FAILED(hr = encoder->Initialize(stream.p, WICBitmapEncoderNoCache))) return com_failed("Initialize", hr);
    ComPtr<IWICBitmapFrameEncode> frame;
    if (FAILED(hr = encoder->CreateNewFrame(frame.out(), nullptr))) return com_failed("CreateNewFrame", hr);
    if (FAILED(hr = frame->Initialize(nullptr))) return com_failed("IWICBitmapFrameEncode::Initialize", hr);
    if (FAILED(hr = frame->SetSize(UINT(picture.width), UINT(picture.height)))) return com_failed("SetSize", hr);
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    if (FAILED(hr = frame->SetPixelFormat(&format))) return com_failed("SetPixelFormat", hr);
    if (format != GUID_WICPixelFormat24bppBGR) return fail(Fault::Refused, "SetPixelFormat", "24-bit BGR not taken");
    if (FAILED(hr = frame->WritePixels(UINT(picture.height), picture.stride, UINT(picture.bgr.size()),
                                       const_cast<BYTE*>(picture.bgr.data()))))
        return com_failed("WritePixels", hr);
    if (FAILED(hr = frame->Commit())) return com_failed("IWICBitmapFrameEncode::Commit", hr);
    if (FAILED(hr = encoder->Commit())) return com_failed("IWICBitmapEncoder::Commit", hr);

    STATSTG stat{};
    if (FAILED(hr = stream->Stat(&stat, STATFLAG_NONAME))) return com_failed("IStream::Stat", hr);
    HGLOBAL memory = nullptr;
    if (FAILED(hr = ::GetHGlobalFromStream(stream.p, &memory))) return com_failed("GetHGlobalFromStream", hr);
    const void* bytes = ::GlobalLock(memory);
    if (!bytes) return fail("GlobalLock", win::last_error());
    std::string png(static_cast<const char*>(bytes), size_t(stat.cbSize.QuadPart));
    ::GlobalUnlock(memory);
    return png;
}

// Only the user the Host runs as may open the file, whatever the folder would pass on: the
// picture may show mail and passwords.
Outcome<std::wstring> owner_only_sddl() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return fail("OpenProcessToken", win::last_error());
    std::vector<BYTE> buffer(256);
    DWORD size = 0;
    bool got = ::GetTokenInformation(token, TokenUser, buffer.data(), DWORD(buffer.size()), &size);
    if (!got && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        buffer.resize(size);
        got = ::GetTokenInformation(token, TokenUser, buffer.data(), DWORD(buffer.size()), &size);
    }
    int code = win::last_error();
    ::CloseHandle(token);
    if (!got) return fail("GetTokenInformation", code);
    wchar_t* sid = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid))
        return fail("ConvertSidToStringSidW", win::last_error());
    std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
    ::LocalFree(sid);
    return sddl;
}

// The descriptor is applied as the file is created, so the file never exists with wider access.
// That works only for a new file: opening an existing one would keep its old permissions.
Outcome<> write_new_file(const std::filesystem::path& file, const std::string& bytes) {
    auto sddl = owner_only_sddl();
    if (!sddl) return std::unexpected(sddl.error());
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return fail("ConvertStringSecurityDescriptorToSecurityDescriptorW", win::last_error());
    SECURITY_ATTRIBUTES security{sizeof security, descriptor, FALSE};
    // What stands at the name goes first; a link is removed, not followed. CREATE_NEW then
    // fails rather than open anything put there since.
    if (!::DeleteFileW(file.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
        int code = win::last_error();
        ::LocalFree(descriptor);
        return fail("DeleteFileW", code);
    }
    // Share mode 0 keeps others from opening the file for reading or writing until it is complete
    // and closed.
    HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, &security, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    int code = win::last_error();
    ::LocalFree(descriptor);
    if (handle == INVALID_HANDLE_VALUE) return fail("CreateFileW", code);
    DWORD written = 0;
    bool ok = ::WriteFile(handle, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
    code = win::last_error();
    // CloseHandle stands first so that it runs even when the write failed.
    ok = ::CloseHandle(handle) && ok;
    // A partly written picture is deleted rather than left at the name.
    if (!ok) {
        ::DeleteFileW(file.c_str());
        return fail("WriteFile", code);
    }
    return {};
}

}  // namespace

Outcome<ScreenSize> capture_screen_png(const std::filesystem::path& file) {
    auto picture = grab_screen();
    if (!picture) return std::unexpected(picture.error());
    auto png = encode_png(*picture);
    if (!png) return std::unexpected(png.error());
    // WriteFile takes a 32-bit length, and the cast in write_new_file would wrap: 4294967296 bytes
    // would become 0.
    if (png->size() > 0xFFFFFFFFu) return fail(Fault::TooLarge, "WriteFile");
    if (auto written = write_new_file(file, *png); !written) return std::unexpected(written.error());
    return ScreenSize{picture->width, picture->height};
}

}  // namespace qv::platform
