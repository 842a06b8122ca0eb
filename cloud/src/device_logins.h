#pragma once
// Device codes waiting for a browser to approve them. The desktop invents the code; the
// service learns it at the first poll or page visit and forgets it 10 minutes later.
// Anyone can make codes up, so the table is bounded per source address and in total, and a
// new code always finds room: one source only ever displaces its own oldest codes, and a full
// table gives up its oldest entry. The codes live in the database, so a login started through
// one instance completes through another.
#include <cstdint>
#include <optional>
#include <string>

#include "clock.h"
#include "db.h"

namespace qvc {

class DeviceLogins {
public:
    enum class State { Pending, Approved, Expired };

    DeviceLogins(Db& db, Clock clock, size_t max_codes = 10000, size_t max_per_source = 16)
        : m_db(db), m_clock(std::move(clock)), m_max(max_codes), m_per_source(max_per_source) {}

    static bool valid_code(const std::string& code);
    // Current state, registering a code seen for the first time on behalf of `source`.
    State touch(const std::string& code, const std::string& source);
    bool approve(const std::string& code, int64_t user_id, const std::string& source);
    // The approving account, once: later polls see the code as expired.
    std::optional<int64_t> take_approval(const std::string& code);

    size_t size();

    static constexpr int64_t kLifetimeMs = 10 * 60 * 1000;

private:
    // The code's row (first_seen, user_id, consumed), made for `source` when new.
    std::expected<DbRow, std::string> find_or_add(const std::string& code, const std::string& source);
    bool live(const DbRow& row, int64_t now) const { return row.i(2) == 0 && now - row.i(0) <= kLifetimeMs; }

    Db& m_db;
    Clock m_clock;
    size_t m_max, m_per_source;
};

}  // namespace qvc
