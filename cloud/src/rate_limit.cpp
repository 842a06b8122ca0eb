/*
 * Limits attempts by counting failure rows per key: record_failure() adds one and trims the table,
 * blocked() counts those still in the window, and clear() forgets a key.
 */
#include "rate_limit.h"

#include <cstdio>

namespace qvc {

// Counts rows strictly later than now minus the window, the exact complement of what
// record_failure() deletes as expired. With a window of 1000 at time 5000, a failure at 4000 no
// longer counts and one at 4001 does.
bool FailureLimiter::blocked(const std::string& key) {
    auto rows =
        m_db.query("SELECT COUNT(*) FROM login_failures WHERE key = ? AND at_ms > ?", {key, m_clock() - m_window});
    // A database that cannot answer must not turn the limit off.
    if (!rows) {
        std::fprintf(stderr, "quvera-cloud: login limit: %s\n", rows.error().c_str());
        return true;
    }
    return rows->at(0).i(0) >= m_max;
}

void FailureLimiter::record_failure(const std::string& key) {
    int64_t now = m_clock();
    auto done = m_db.transaction([&]() -> std::expected<void, std::string> {
        if (auto r = m_db.exec("INSERT INTO login_failures (key, at_ms) VALUES (?, ?)", {key, now}); !r)
            return std::unexpected(r.error());
        // Bounded: failures past the window are forgotten, and a key keeps only its latest few.
        if (auto r = m_db.exec("DELETE FROM login_failures WHERE at_ms <= ?", {now - m_window}); !r)
            return std::unexpected(r.error());
        // Keeping the newest m_max rows is enough, since blocked() only asks whether that many
        // exist.
        if (auto r = m_db.exec("DELETE FROM login_failures WHERE key = ? AND id NOT IN "
                               "(SELECT id FROM login_failures WHERE key = ? ORDER BY id DESC LIMIT ?)",
                               {key, key, int64_t{m_max}});
            !r)
            return std::unexpected(r.error());
        return {};
    });
    if (!done) std::fprintf(stderr, "quvera-cloud: login limit: %s\n", done.error().c_str());
}

void FailureLimiter::clear(const std::string& key) {
    (void)m_db.exec("DELETE FROM login_failures WHERE key = ?", {key});
}

}  // namespace qvc
