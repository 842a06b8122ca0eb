#pragma once
#include <windows.h>

namespace qv::platform::win {

// While it lives, the calling thread measures in the screen's own pixels, whatever the
// display scaling: a picture of the screen and the pointer positions taken from it agree.
class PhysicalPixels {
public:
    PhysicalPixels() : m_before(::SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {}
    ~PhysicalPixels() {
        if (m_before) ::SetThreadDpiAwarenessContext(m_before);
    }
    PhysicalPixels(const PhysicalPixels&) = delete;
    PhysicalPixels& operator=(const PhysicalPixels&) = delete;

private:
    DPI_AWARENESS_CONTEXT m_before;
};

}  // namespace qv::platform::win
