#pragma once
#include <X11/Xlib.h>

#include <memory>

namespace qv::platform::x11 {

// One short-lived connection to the X display. X protocol errors on it are counted
// instead of ending the process (Xlib's default), and never reach other connections'
// handlers.
class Session {
public:
    static std::unique_ptr<Session> open();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Display* display() const { return m_display; }
    Window root() const { return DefaultRootWindow(m_display); }
    // Round trip to the server; true when no error arrived since the last call.
    bool sync_ok();

private:
    explicit Session(Display* d) : m_display(d) {}
    Display* m_display;
};

}  // namespace qv::platform::x11
