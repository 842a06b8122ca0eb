#pragma once
// Time as the service sees it. Expiry rules (relay sessions, device codes, rate limits,
// tokens, the two-day usage window) read this clock, so tests can move time forward.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace qvc {

using Clock = std::function<int64_t()>;  // milliseconds since the epoch

inline Clock system_clock() {
    return [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
}

// A clock that only moves when told to; shared so copies see the same time.
class ManualClock {
public:
    explicit ManualClock(int64_t start_ms) : m_now(std::make_shared<std::atomic<int64_t>>(start_ms)) {}
    Clock clock() const {
        auto now = m_now;
        return [now] { return now->load(); };
    }
    void advance(int64_t ms) { m_now->fetch_add(ms); }
    int64_t now() const { return m_now->load(); }

private:
    std::shared_ptr<std::atomic<int64_t>> m_now;
};

}  // namespace qvc
