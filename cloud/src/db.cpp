/*
 * Reads typed values out of rows, spells the SQL that differs between SQLite and PostgreSQL, and
 * brings a schema up to date. The row readers convert between number types and fall back to 0 or
 * an empty string when the column holds something else, so a caller that must tell null apart asks
 * is_null; a column index out of range throws. The SQL helpers return text to paste into a
 * statement and run nothing themselves.
 */
#include "db.h"

namespace qvc {

int64_t DbRow::i(size_t n) const {
    if (auto* v = std::get_if<int64_t>(&cols.at(n))) return *v;
    // Truncates toward zero: 2.9 reads as 2.
    if (auto* v = std::get_if<double>(&cols.at(n))) return static_cast<int64_t>(*v);
    return 0;
}
double DbRow::d(size_t n) const {
    if (auto* v = std::get_if<double>(&cols.at(n))) return *v;
    if (auto* v = std::get_if<int64_t>(&cols.at(n))) return static_cast<double>(*v);
    return 0;
}
std::string DbRow::s(size_t n) const {
    if (auto* v = std::get_if<std::string>(&cols.at(n))) return *v;
    if (auto* v = std::get_if<Blob>(&cols.at(n))) return v->bytes;
    return {};
}
bool DbRow::is_null(size_t n) const { return std::holds_alternative<std::nullptr_t>(cols.at(n)); }

// The expression is pasted in as it stands, in front of `/ 1000`, so a sum has to bring its own
// parentheses. PostgreSQL uses the session's time zone, SQLite that of the process.
std::string Db::local_day(std::string_view ms) const {
    std::string c(ms);
    if (dialect() == Dialect::Postgres) return "to_char(to_timestamp(" + c + " / 1000), 'YYYY-MM-DD')";
    return "strftime('%Y-%m-%d', " + c + " / 1000, 'unixepoch', 'localtime')";
}
std::string Db::local_datetime(std::string_view ms) const {
    std::string c(ms);
    if (dialect() == Dialect::Postgres) return "to_char(to_timestamp(" + c + " / 1000), 'YYYY-MM-DD HH24:MI:SS')";
    return "strftime('%Y-%m-%d %H:%M:%S', " + c + " / 1000, 'unixepoch', 'localtime')";
}
std::string Db::utc_iso(std::string_view ms) const {
    std::string c(ms);
    if (dialect() == Dialect::Postgres)
        return "to_char(to_timestamp(" + c + " / 1000) AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')";
    return "strftime('%Y-%m-%dT%H:%M:%SZ', " + c + " / 1000, 'unixepoch')";
}
std::string Db::byte_length(std::string_view text) const {
    std::string c(text);
    if (dialect() == Dialect::Postgres) return "octet_length(" + c + ")";
    // SQLite's LENGTH counts characters for text; as a blob the same value is counted in bytes.
    return "LENGTH(CAST(" + c + " AS BLOB))";
}

std::expected<int, std::string> apply_migrations(Db& db, const std::vector<Migration>& steps,
                                                 std::string_view lock_sql) {
    int version = 0;
    auto done = db.transaction([&]() -> std::expected<void, std::string> {
        // Instances starting together wait for each other here rather than both migrating.
        if (!lock_sql.empty())
            if (auto r = db.query(lock_sql); !r) return std::unexpected(r.error());
        if (auto r = db.exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"); !r)
            return std::unexpected(r.error());
        // Read after the lock is held, so an instance that had to wait sees the version the other
        // one committed. An empty table reads as 0.
        auto rows = db.query("SELECT COALESCE(MAX(version), 0) FROM schema_version");
        if (!rows) return std::unexpected(rows.error());
        version = static_cast<int>(rows->at(0).i(0));
        for (const auto& step : steps) {
            // Steps must be listed in ascending order, since version moves along with them. A
            // database at 2 given steps 1 to 4 skips 1 and 2, runs 3 and 4 and records 4. A
            // failing statement rolls back the whole run, earlier steps included.
            if (step.version <= version) continue;
            for (const auto& sql : step.statements)
                if (auto r = db.exec(sql); !r)
                    return std::unexpected("schema step " + std::to_string(step.version) + ": " + r.error());
            version = step.version;
        }
        if (auto r = db.exec("DELETE FROM schema_version"); !r) return std::unexpected(r.error());
        if (auto r = db.exec("INSERT INTO schema_version (version) VALUES (?)", {int64_t{version}}); !r)
            return std::unexpected(r.error());
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return version;
}

}  // namespace qvc
