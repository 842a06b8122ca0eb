#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qv::test {

// How long a test waits for something that happens at once when the code is right. It
// only ends a test that would otherwise hang; no result depends on it.
inline constexpr std::chrono::seconds kPatience{30};

// A point where a worker waits until the test lets it go on, so the test knows exactly
// where the worker is and decides when it continues.
class Gate {
public:
    // Worker side: says it has arrived, then waits until the gate opens.
    void pass() {
        std::unique_lock guard(m_lock);
        ++m_arrived;
        m_changed.notify_all();
        m_changed.wait(guard, [&] { return m_open; });
    }
    // Test side: waits until a worker has arrived; false after kPatience.
    bool reached() {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, kPatience, [&] { return m_arrived > 0; });
    }
    // Test side: lets every worker through, now and from now on.
    void open() {
        std::lock_guard guard(m_lock);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_arrived = 0;
    bool m_open = false;
};

}  // namespace qv::test
