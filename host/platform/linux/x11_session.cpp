/*
 * Counts X errors per connection through one process-wide handler. Session::open enters its
 * connection in g_errors and the destructor takes it out; errors on a connection not in the map go
 * to the handler that was installed before. g_lock guards the map.
 */
#include "platform/linux/x11_session.h"

#include <map>
#include <mutex>

namespace qv::platform::x11 {
namespace {

std::mutex g_lock;
std::map<Display*, int> g_errors;  // our open connections and their error counts
XErrorHandler g_previous = nullptr;

int on_error(Display* display, XErrorEvent* event) {
    {
        std::lock_guard guard(g_lock);
        auto it = g_errors.find(display);
        if (it != g_errors.end()) {
            ++it->second;
            return 0;
        }
    }
    // Another part of the program (the GTK window) owns this connection.
    return g_previous ? g_previous(display, event) : 0;
}

}  // namespace

std::unique_ptr<Session> Session::open() {
    static std::once_flag once;
    // Done once only: a second call would get on_error itself back as g_previous, which would then
    // call itself without end.
    std::call_once(once, [] { g_previous = XSetErrorHandler(on_error); });
    Display* d = XOpenDisplay(nullptr);
    if (!d) return nullptr;
    std::lock_guard guard(g_lock);
    g_errors[d] = 0;
    return std::unique_ptr<Session>(new Session(d));
}

Session::~Session() {
    // Brings in late errors while the entry still exists. on_error takes g_lock during XSync, so
    // holding the lock here would deadlock; sync_ok keeps the same order.
    XSync(m_display, False);
    {
        std::lock_guard guard(g_lock);
        // Erased before the close, because a connection opened afterwards may get the same
        // address.
        g_errors.erase(m_display);
    }
    XCloseDisplay(m_display);
}

bool Session::sync_ok() {
    XSync(m_display, False);
    std::lock_guard guard(g_lock);
    auto& count = g_errors[m_display];
    bool ok = count == 0;
    count = 0;
    return ok;
}

}  // namespace qv::platform::x11
