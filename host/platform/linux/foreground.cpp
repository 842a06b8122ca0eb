#include "platform/linux/foreground.h"

#include <X11/Xatom.h>

#include "platform/linux/x11_session.h"

namespace qv::platform::x11 {
namespace {

std::optional<unsigned long> one_long(Display* d, Window w, Atom name, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, name, 0, 1, False, type, &actual, &format, &count, &after, &data) != Success)
        return std::nullopt;
    std::optional<unsigned long> out;
    if (actual == type && format == 32 && count == 1) out = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    return out;
}

// The process of a window, or of the top-level window it lies in (focus often sits on an
// inner window of a toolkit's own).
std::optional<unsigned long> pid_of(Display* d, Window w, Atom net_wm_pid) {
    for (int depth = 0; w != None && depth < 32; ++depth) {
        if (auto pid = one_long(d, w, net_wm_pid, XA_CARDINAL)) return pid;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &n)) return std::nullopt;
        if (children) XFree(children);
        if (parent == root) return std::nullopt;
        w = parent;
    }
    return std::nullopt;
}

}  // namespace

std::optional<TitledWindow> foreground_window(unsigned long except_pid) {
    auto listed = list_titled_windows();
    if (!listed) return std::nullopt;
    auto titled = [&](unsigned long pid) -> std::optional<TitledWindow> {
        for (auto it = listed->rbegin(); it != listed->rend(); ++it)
            if (it->pid == pid) return *it;
        return std::nullopt;
    };
    if (auto session = Session::open()) {
        Display* d = session->display();
        Atom net_wm_pid = XInternAtom(d, "_NET_WM_PID", False);
        std::optional<unsigned long> pid;
        if (auto active = one_long(d, session->root(), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW);
            active && *active != None)
            pid = pid_of(d, Window(*active), net_wm_pid);
        if (!pid) {
            Window focus = None;
            int revert = 0;
            XGetInputFocus(d, &focus, &revert);
            // PointerRoot and None name no window: the focus follows the pointer, or is nowhere.
            if (focus != None && focus != PointerRoot) pid = pid_of(d, focus, net_wm_pid);
        }
        session->sync_ok();
        if (pid && *pid != except_pid)
            if (auto window = titled(*pid)) return window;
    }
    for (auto it = listed->rbegin(); it != listed->rend(); ++it)
        if (it->pid != except_pid) return *it;
    return std::nullopt;
}

}  // namespace qv::platform::x11
