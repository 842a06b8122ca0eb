/*
 * Follows a device code from first sight to a single use, with all progress kept in its
 * device_codes row. Polls come in through touch and browser approvals through approve; both check
 * the format, then use find_or_add to fetch or create the row. A null user_id means pending, a set
 * one means approved, and take_approval hands that account out once by setting consumed.
 */
#include "device_logins.h"

#include <regex>

namespace qvc {

bool DeviceLogins::valid_code(const std::string& code) {
    // Compiled once, on the first call. A code is 8 to 64 ASCII letters, digits or hyphens.
    static const std::regex pattern("^[A-Za-z0-9-]{8,64}$");
    return std::regex_match(code, pattern);
}

// A row is deleted only after 20 minutes, twice the lifetime. Between 10 and 20 minutes it is
// still found here and the callers reject it, so polling an expired code does not restart its
// clock.
std::expected<DbRow, std::string> DeviceLogins::find_or_add(const std::string& code, const std::string& source) {
    int64_t now = m_clock();
    DbRow found;
    auto done = m_db.transaction([&]() -> std::expected<void, std::string> {
        // Expired codes keep answering "expired" for another lifetime, then are forgotten.
        if (auto r = m_db.exec("DELETE FROM device_codes WHERE first_seen < ?", {now - 2 * kLifetimeMs}); !r)
            return std::unexpected(r.error());
        const char* select = "SELECT first_seen, user_id, consumed FROM device_codes WHERE code = ?";
        auto rows = m_db.query(select, {code});
        if (!rows) return std::unexpected(rows.error());
        if (!rows->empty()) {
            found = rows->at(0);
            return {};
        }
        auto mine = m_db.query("SELECT COUNT(*) FROM device_codes WHERE source = ?", {source});
        if (!mine) return std::unexpected(mine.error());
        // Deletes enough of the oldest rows to leave one place for the insert. With a limit of 16
        // and 16 rows held, 16 - 16 + 1 = 1 goes; with 20 held, 5 go.
        if (static_cast<size_t>(mine->at(0).i(0)) >= m_per_source)
            (void)m_db.exec(
                "DELETE FROM device_codes WHERE code IN (SELECT code FROM device_codes WHERE source = ? "
                "ORDER BY first_seen LIMIT ?)",
                {source, mine->at(0).i(0) - static_cast<int64_t>(m_per_source) + 1});
        auto all = m_db.query("SELECT COUNT(*) FROM device_codes");
        if (!all) return std::unexpected(all.error());
        // Counted after the per-source deletion, so a source that just gave up a row in a table at
        // exactly m_max costs no other source one.
        if (static_cast<size_t>(all->at(0).i(0)) >= m_max)
            (void)m_db.exec(
                "DELETE FROM device_codes WHERE code IN (SELECT code FROM device_codes ORDER BY first_seen LIMIT ?)",
                {all->at(0).i(0) - static_cast<int64_t>(m_max) + 1});
        // Another instance may have added the same code a moment ago; then its row stands.
        if (auto r = m_db.exec("INSERT INTO device_codes (code, source, first_seen) VALUES (?, ?, ?) "
                               "ON CONFLICT (code) DO NOTHING",
                               {code, source, now});
            !r)
            return std::unexpected(r.error());
        // Read back and not assumed, because on a conflict the row may carry another source, time
        // or approval.
        rows = m_db.query(select, {code});
        if (!rows) return std::unexpected(rows.error());
        if (rows->empty()) return std::unexpected("device code vanished");
        found = rows->at(0);
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return found;
}

DeviceLogins::State DeviceLogins::touch(const std::string& code, const std::string& source) {
    if (!valid_code(code)) return State::Expired;
    auto row = find_or_add(code, source);
    // A database error also answers Expired, as does a consumed code.
    if (!row || !live(*row, m_clock())) return State::Expired;
    return row->is_null(1) ? State::Pending : State::Approved;
}

bool DeviceLogins::approve(const std::string& code, int64_t user_id, const std::string& source) {
    if (!valid_code(code)) return false;
    // Registers the code if the browser gets here before the first poll. An expired row passes
    // this step and is turned down by the first_seen condition in the UPDATE.
    if (!find_or_add(code, source)) return false;
    // One statement decides, so two approvals racing through two instances cannot both win.
    auto r = m_db.exec(
        "UPDATE device_codes SET user_id = ? WHERE code = ? AND user_id IS NULL AND consumed = 0 "
        "AND first_seen >= ?",
        {user_id, code, m_clock() - kLifetimeMs});
    // One changed row means this call won; zero means the code was already approved, consumed,
    // expired or gone.
    return r && *r == 1;
}

// Marking and reading happen in one statement, so of two simultaneous polls only one gets the
// account. A database error also gives nullopt.
std::optional<int64_t> DeviceLogins::take_approval(const std::string& code) {
    auto rows = m_db.query(
        "UPDATE device_codes SET consumed = 1 WHERE code = ? AND consumed = 0 "
        "AND user_id IS NOT NULL AND first_seen >= ? RETURNING user_id",
        {code, m_clock() - kLifetimeMs});
    if (!rows || rows->empty()) return std::nullopt;
    return rows->at(0).i(0);
}

size_t DeviceLogins::size() {
    auto rows = m_db.query("SELECT COUNT(*) FROM device_codes");
    return rows ? static_cast<size_t>(rows->at(0).i(0)) : 0;
}

}  // namespace qvc
