#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace qv {

// One wall-clock alarm for the Page's schedules. The Page's own timers slow down or stop while
// its window is hidden, so the Host keeps the next due time and calls `fire` then, on its own
// thread. The wait is on the system clock: a machine that slept past the time wakes it at once.
class WakeClock {
public:
    explicit WakeClock(std::function<void(int64_t at_ms)> fire);
    ~WakeClock();
    WakeClock(const WakeClock&) = delete;
    WakeClock& operator=(const WakeClock&) = delete;

    // Replaces the alarm; 0 leaves none. A time already past fires at once.
    void arm(int64_t at_ms);
    int64_t armed() const;

private:
    void loop();

    std::function<void(int64_t)> m_fire;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    int64_t m_at_ms = 0;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace qv
