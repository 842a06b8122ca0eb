#pragma once
// Counts failures per key (an account, an address) in a sliding window; a key with too
// many recent failures is refused until the window has moved past them. The failures live in
// the database, so every instance serving one vendor counts the same ones.
#include <cstdint>
#include <string>

#include "clock.h"
#include "db.h"

namespace qvc {

class FailureLimiter {
public:
    FailureLimiter(Db& db, Clock clock, int max_failures, int64_t window_ms)
        : m_db(db), m_clock(std::move(clock)), m_max(max_failures), m_window(window_ms) {}

    bool blocked(const std::string& key);
    void record_failure(const std::string& key);
    void clear(const std::string& key);

private:
    Db& m_db;
    Clock m_clock;
    int m_max;
    int64_t m_window;
};

}  // namespace qvc
