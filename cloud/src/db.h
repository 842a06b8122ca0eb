#pragma once
// The service's storage: one interface, an embedded SQLite file (the default, nothing to set
// up) or a PostgreSQL server that several instances share. Every statement goes through bound
// parameters written `?`; callers never build SQL from outside input. The few pieces of SQL
// the two spell differently come from the helpers below.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qvc {

struct Blob {
    std::string bytes;
};

using DbValue = std::variant<std::nullptr_t, int64_t, double, std::string, Blob>;

struct DbRow {
    std::vector<DbValue> cols;
    int64_t i(size_t n) const;
    double d(size_t n) const;
    std::string s(size_t n) const;  // text or blob bytes; "" for null
    bool is_null(size_t n) const;
};

enum class Dialect { Sqlite, Postgres };

// One schema step; a database records the last step it has in `schema_version`.
struct Migration {
    int version;
    std::vector<std::string> statements;
};

// Receives the notifications of one channel until destroyed.
class DbListener {
public:
    virtual ~DbListener() = default;
};

class Db {
public:
    virtual ~Db() = default;
    Db() = default;
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    virtual Dialect dialect() const = 0;
    virtual std::expected<std::vector<DbRow>, std::string> query(std::string_view sql,
                                                                 const std::vector<DbValue>& params = {}) = 0;
    // Runs a statement; answers the number of rows it changed.
    virtual std::expected<int64_t, std::string> exec(std::string_view sql, const std::vector<DbValue>& params = {}) = 0;
    // Runs fn in one transaction; a false or error from fn rolls back. Statements fn runs on
    // this thread belong to the transaction.
    virtual std::expected<void, std::string> transaction(
        const std::function<std::expected<void, std::string>()>& fn) = 0;
    // Brings the schema up to date; answers the version it is at.
    virtual std::expected<int, std::string> migrate() = 0;

    // Tells every instance listening on `channel` (this one included) that `payload` happened.
    // Storages without notifications do nothing: their instances look again now and then.
    virtual void notify(const std::string& channel, const std::string& payload) {
        (void)channel;
        (void)payload;
    }
    // Calls fn on a thread of its own with each payload sent on `channel`, and with "" when
    // notifications may have been missed (a lost connection). nullptr where there are none.
    virtual std::unique_ptr<DbListener> listen(const std::string& channel, std::function<void(const std::string&)> fn) {
        (void)channel;
        (void)fn;
        return nullptr;
    }
    virtual bool has_notifications() const { return false; }

    // SQL pieces: a millisecond column as the local day ("2025-01-31"), as local date and time
    // ("2025-01-31 08:00:00"), as UTC ISO time ("2025-01-31T08:00:00Z"); the byte length of a
    // text column; a case-insensitive LIKE.
    std::string local_day(std::string_view ms) const;
    std::string local_datetime(std::string_view ms) const;
    std::string utc_iso(std::string_view ms) const;
    std::string byte_length(std::string_view text) const;
    std::string ilike() const { return dialect() == Dialect::Postgres ? "ILIKE" : "LIKE"; }
};

std::expected<std::unique_ptr<Db>, std::string> open_sqlite(const std::filesystem::path& file);
// `url` is a postgresql:// address without a password; the password comes separately.
std::expected<std::unique_ptr<Db>, std::string> open_postgres(const std::string& url, const std::string& password);

// Applies the steps above the database's version, each in the transaction `db` runs it in.
std::expected<int, std::string> apply_migrations(Db& db, const std::vector<Migration>& steps,
                                                 std::string_view lock_sql);

}  // namespace qvc
