#include "platform/windows/dpi.h"

namespace qv::platform::win {
namespace {

template <typename Fn>
Fn user32(const char* name) {
    static HMODULE module = ::GetModuleHandleW(L"user32.dll");
    return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name))) : nullptr;
}

UINT system_dpi() {
    HDC screen = ::GetDC(nullptr);
    int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSX) : 96;
    if (screen) ::ReleaseDC(nullptr, screen);
    return dpi > 0 ? UINT(dpi) : 96;
}

}  // namespace

UINT dpi_for_window(HWND window) {
    using Fn = UINT(WINAPI*)(HWND);
    static const Fn get = user32<Fn>("GetDpiForWindow");
    if (get && window) {
        if (UINT dpi = get(window)) return dpi;
    }
    return system_dpi();
}

int system_metrics_for_dpi(int index, UINT dpi) {
    using Fn = int(WINAPI*)(int, UINT);
    static const Fn get = user32<Fn>("GetSystemMetricsForDpi");
    if (get) return get(index, dpi);
    return ::MulDiv(::GetSystemMetrics(index), int(dpi), int(system_dpi()));
}

DPI_AWARENESS_CONTEXT set_thread_dpi_awareness(DPI_AWARENESS_CONTEXT context) {
    using Fn = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);
    static const Fn set = user32<Fn>("SetThreadDpiAwarenessContext");
    return set ? set(context) : nullptr;
}

void set_process_dpi_awareness() {
    using Fn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
    static const Fn set = user32<Fn>("SetProcessDpiAwarenessContext");
    // Set already by the manifest, the call fails with access denied; nothing to do then.
    if (set && (set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) || ::GetLastError() == ERROR_ACCESS_DENIED)) return;
    ::SetProcessDPIAware();
}

}  // namespace qv::platform::win
