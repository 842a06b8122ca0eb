#include "platform/linux/x11_session.h"
#include "platform/screen.h"

namespace qv::platform {

// The root window spans every monitor and starts at 0, 0.
Outcome<ScreenRect> virtual_screen() {
    auto session = x11::Session::open();
    if (!session) return fail(Fault::NoDisplay, "XOpenDisplay");
    XWindowAttributes a{};
    if (!XGetWindowAttributes(session->display(), session->root(), &a))
        return fail(Fault::Refused, "XGetWindowAttributes");
    return ScreenRect{0, 0, a.width, a.height};
}

}  // namespace qv::platform
