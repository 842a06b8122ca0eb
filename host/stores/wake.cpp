/*
 * A worker thread sleeps on a condition variable until the stored due time, clears it and calls
 * the callback. Arming and destruction change the shared state under one mutex, then notify the
 * thread to look again.
 */
#include "stores/wake.h"

#include <chrono>

namespace qv {

WakeClock::WakeClock(std::function<void(int64_t)> fire) : m_fire(std::move(fire)), m_thread([this] { loop(); }) {}

WakeClock::~WakeClock() {
    {
        std::lock_guard guard(m_lock);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void WakeClock::arm(int64_t at_ms) {
    {
        std::lock_guard guard(m_lock);
        m_at_ms = at_ms > 0 ? at_ms : 0;
    }
    m_changed.notify_all();
}

int64_t WakeClock::armed() const {
    std::lock_guard guard(m_lock);
    return m_at_ms;
}

void WakeClock::loop() {
    using clock = std::chrono::system_clock;
    std::unique_lock lock(m_lock);
    while (!m_stop) {
        if (m_at_ms == 0) {
            m_changed.wait(lock);
            continue;
        }
        const int64_t at = m_at_ms;
        const auto due = clock::time_point(std::chrono::milliseconds(at));
        if (clock::now() < due) {
            // Woken early by a new alarm or a stop: look again.
            m_changed.wait_until(lock, due);
            continue;
        }
        m_at_ms = 0;
        // The callback runs unlocked so it may call arm itself. Clearing m_at_ms beforehand keeps
        // an alarm set meanwhile.
        lock.unlock();
        m_fire(at);
        lock.lock();
    }
}

}  // namespace qv
