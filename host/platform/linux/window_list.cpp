#include "platform/window_list.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <optional>

#include "platform/linux/x11_session.h"
#include "platform/text_decode.h"

namespace qv::platform {
namespace {

// Reads a whole property of 32-bit items (WINDOW, CARDINAL).
std::optional<std::vector<unsigned long>> long_property(Display* d, Window w, Atom name, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, name, 0, 1 << 16, False, type, &actual, &format, &count, &after, &data) != Success)
        return std::nullopt;
    std::optional<std::vector<unsigned long>> out;
    // A missing property also returns Success, but with actual None, and so gives nullopt; one
    // that exists without items gives an empty vector.
    if (actual == type && format == 32) {
        // Xlib delivers format 32 items as unsigned long, 8 bytes each on 64-bit Linux, so reading
        // them as 32-bit integers would give wrong values.
        auto* items = reinterpret_cast<unsigned long*>(data);
        out.emplace(items, items + count);
    }
    if (data) XFree(data);
    return out;
}

std::string title_of(Display* d, Window w, Atom net_wm_name, Atom utf8) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    // The length counts 4-byte units: 1 << 14 admits 65536 bytes. A longer title can be cut inside
    // a character, which utf8_lossy then repairs.
    if (XGetWindowProperty(d, w, net_wm_name, 0, 1 << 14, False, utf8, &actual, &format, &count, &after, &data) ==
            Success &&
        actual == utf8 && format == 8 && data)
        title.assign(reinterpret_cast<char*>(data), count);
    if (data) XFree(data);
    if (!title.empty()) return utf8_lossy(title);
    XTextProperty prop{};
    if (XGetWMName(d, w, &prop) && prop.value) {
        char** list = nullptr;
        int n = 0;
        // A positive result counts characters that could not be converted and still comes with a
        // list; only negative results are errors.
        if (Xutf8TextPropertyToTextList(d, &prop, &list, &n) >= Success && list && n > 0) title = list[0];
        if (list) XFreeStringList(list);
        XFree(prop.value);
    }
    return utf8_lossy(title);
}

}  // namespace

Outcome<std::vector<TitledWindow>> list_titled_windows() {
    auto session = x11::Session::open();
    if (!session) return fail(Fault::NoDisplay, "XOpenDisplay");
    Display* d = session->display();
    Atom client_list = XInternAtom(d, "_NET_CLIENT_LIST", False);
    Atom net_wm_pid = XInternAtom(d, "_NET_WM_PID", False);
    Atom net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);

    std::vector<Window> windows;
    if (auto listed = long_property(d, session->root(), client_list, XA_WINDOW)) {
        windows.assign(listed->begin(), listed->end());
    } else {
        // No window manager: the mapped children of the root are the top-level windows.
        Window root_back, parent;
        Window* children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(d, session->root(), &root_back, &parent, &children, &n)) {
            for (unsigned i = 0; i < n; ++i) {
                XWindowAttributes a{};
                if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && !a.override_redirect)
                    windows.push_back(children[i]);
            }
        }
        if (children) XFree(children);
    }
    std::vector<TitledWindow> out;
    for (Window w : windows) {
        auto title = title_of(d, w, net_wm_name, utf8);
        auto pid = long_property(d, w, net_wm_pid, XA_CARDINAL);
        if (title.empty() || !pid || pid->empty()) continue;
        ScreenRect rect;
        XWindowAttributes a{};
        Window child = 0;
        int x = 0, y = 0;
        if (XGetWindowAttributes(d, w, &a) && XTranslateCoordinates(d, w, session->root(), 0, 0, &x, &y, &child))
            rect = {x, y, a.width, a.height};
        out.push_back({(*pid)[0], std::move(title), rect});
    }
    session->sync_ok();  // a window that vanished meanwhile is simply left out
    return out;
}

}  // namespace qv::platform
