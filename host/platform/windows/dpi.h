#pragma once
#include <windows.h>

namespace qv::platform::win {

// The per-monitor DPI functions of user32, looked up at run time: Windows 10 before 1607 (and
// 1703 for the process-wide one) lacks them, and a program linked to them would not start
// there at all. Each falls back to what the older system has.

// The window's DPI; the system DPI without GetDpiForWindow.
UINT dpi_for_window(HWND window);
// GetSystemMetrics for `dpi`; the system DPI's metrics scaled without GetSystemMetricsForDpi.
int system_metrics_for_dpi(int index, UINT dpi);
// The thread's previous awareness, nullptr when the system cannot set one per thread.
DPI_AWARENESS_CONTEXT set_thread_dpi_awareness(DPI_AWARENESS_CONTEXT context);
// Per-monitor v2 for the process where the system has it (the manifest asks for it as well),
// else system-wide awareness.
void set_process_dpi_awareness();

// While it lives, the calling thread measures in the screen's own pixels, whatever the
// display scaling: a picture of the screen and the pointer positions taken from it agree.
class PhysicalPixels {
public:
    PhysicalPixels() : m_before(set_thread_dpi_awareness(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {}
    ~PhysicalPixels() {
        if (m_before) set_thread_dpi_awareness(m_before);
    }
    PhysicalPixels(const PhysicalPixels&) = delete;
    PhysicalPixels& operator=(const PhysicalPixels&) = delete;

private:
    DPI_AWARENESS_CONTEXT m_before;
};

}  // namespace qv::platform::win
