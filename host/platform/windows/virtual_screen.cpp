#include <windows.h>

#include "platform/screen.h"
#include "platform/windows/dpi.h"

namespace qv::platform {

// In physical pixels, as the capture and the pointer measure.
Outcome<ScreenRect> virtual_screen() {
    win::PhysicalPixels physical;
    ScreenRect r{::GetSystemMetrics(SM_XVIRTUALSCREEN), ::GetSystemMetrics(SM_YVIRTUALSCREEN),
                 ::GetSystemMetrics(SM_CXVIRTUALSCREEN), ::GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    if (r.empty()) return fail(Fault::Refused, "GetSystemMetrics");
    return r;
}

}  // namespace qv::platform
