// The embedded storage: one SQLite file in the data folder, one connection shared by all
// request threads.
#include <sqlite3.h>

#include <mutex>

#include "db.h"
#include "schema.h"

namespace qvc {

namespace {

std::string error_text(sqlite3* db) { return sqlite3_errmsg(db); }

// The connection is opened with SQLITE_OPEN_NOMUTEX, so SQLite does no locking of its own and
// m_mutex is what keeps request threads apart. The public methods that reach the database take it,
// directly or through query and exec, and run() expects it to be held already.
class SqliteDb final : public Db {
public:
    explicit SqliteDb(sqlite3* db) : m_db(db) {}
    ~SqliteDb() override { sqlite3_close_v2(m_db); }

    Dialect dialect() const override { return Dialect::Sqlite; }

    std::expected<std::vector<DbRow>, std::string> query(std::string_view sql,
                                                         const std::vector<DbValue>& params) override {
        std::lock_guard lock(m_mutex);
        return run(sql, params);
    }

    std::expected<int64_t, std::string> exec(std::string_view sql, const std::vector<DbValue>& params) override {
        std::lock_guard lock(m_mutex);
        auto r = run(sql, params);
        if (!r) return std::unexpected(r.error());
        // SQLite keeps this count per connection, so it is read before the lock is released;
        // otherwise another thread's write could replace it. It covers the latest INSERT, UPDATE
        // or DELETE, so after a statement of another kind it still shows the earlier one's number.
        return sqlite3_changes64(m_db);
    }

    // Holds the lock for the whole of fn, so no other thread's statement can slip into the open
    // transaction. fn calls query and exec on this same object, which lock again on the same
    // thread. An error returned by fn rolls everything back and is passed on. SQLite does not nest
    // BEGIN, so a transaction started inside fn gets an error.
    std::expected<void, std::string> transaction(const std::function<std::expected<void, std::string>()>& fn) override {
        std::lock_guard lock(m_mutex);
        // IMMEDIATE takes the write lock at the start. A plain BEGIN would take it at the first
        // write, which can fail after fn has already read values it relies on.
        if (auto r = run("BEGIN IMMEDIATE", {}); !r) return std::unexpected(r.error());
        std::expected<void, std::string> result = fn();
        if (!result) {
            (void)run("ROLLBACK", {});
            return result;
        }
        // A COMMIT that fails, for instance on a busy file, can leave the transaction open;
        // without the rollback the next BEGIN on this connection would fail.
        if (auto r = run("COMMIT", {}); !r) {
            (void)run("ROLLBACK", {});
            return std::unexpected(r.error());
        }
        return {};
    }

    std::expected<int, std::string> migrate() override {
        // A file from before the schema had versions already holds the first two steps.
        auto versioned = query("SELECT 1 FROM sqlite_master WHERE name = 'schema_version'", {});
        auto old = query("SELECT 1 FROM pragma_table_info('users') WHERE name = 'avatar_key'", {});
        // Both probes must succeed before the version is written. A brand-new file has no users
        // table, so the second probe returns no rows and the file goes straight to
        // apply_migrations.
        if (versioned && versioned->empty() && old && !old->empty()) {
            (void)exec("CREATE TABLE schema_version (version INTEGER NOT NULL)", {});
            (void)exec("INSERT INTO schema_version (version) VALUES (2)", {});
        }
        return apply_migrations(*this, sqlite_schema(), "");
    }

private:
    std::expected<std::vector<DbRow>, std::string> run(std::string_view sql, const std::vector<DbValue>& params) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
            return std::unexpected(error_text(m_db));
        // Finalizes the statement on every way out, including the early error returns. The error
        // text is copied into the return value before this destructor runs.
        struct Finalize {
            sqlite3_stmt* s;
            ~Finalize() { sqlite3_finalize(s); }
        } finalize{stmt};
        for (size_t i = 0; i < params.size(); ++i) {
            // SQLite numbers its parameters from 1, so params[0] binds to the first question mark.
            int idx = static_cast<int>(i + 1);
            const DbValue& v = params[i];
            int rc = SQLITE_OK;
            if (std::holds_alternative<std::nullptr_t>(v))
                rc = sqlite3_bind_null(stmt, idx);
            else if (auto* n = std::get_if<int64_t>(&v))
                rc = sqlite3_bind_int64(stmt, idx, *n);
            else if (auto* f = std::get_if<double>(&v))
                rc = sqlite3_bind_double(stmt, idx, *f);
            else if (auto* t = std::get_if<std::string>(&v))
                rc = sqlite3_bind_text64(stmt, idx, t->data(), t->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            else if (auto* b = std::get_if<Blob>(&v))
                rc = sqlite3_bind_blob64(stmt, idx, b->bytes.data(), b->bytes.size(), SQLITE_TRANSIENT);
            if (rc != SQLITE_OK) return std::unexpected(error_text(m_db));
        }
        std::vector<DbRow> rows;
        for (;;) {
            int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) break;
            // A failure midway drops the rows gathered so far; the caller gets either the full
            // result or an error.
            if (rc != SQLITE_ROW) return std::unexpected(error_text(m_db));
            DbRow row;
            int n = sqlite3_column_count(stmt);
            for (int c = 0; c < n; ++c) {
                switch (sqlite3_column_type(stmt, c)) {
                    case SQLITE_INTEGER:
                        row.cols.emplace_back(static_cast<int64_t>(sqlite3_column_int64(stmt, c)));
                        break;
                    case SQLITE_FLOAT: row.cols.emplace_back(sqlite3_column_double(stmt, c)); break;
                    case SQLITE_TEXT:
                        // The length comes from SQLite and not from a terminator, so text with
                        // embedded zero bytes arrives whole.
                        row.cols.emplace_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)),
                                                          sqlite3_column_bytes(stmt, c)));
                        break;
                    case SQLITE_BLOB: {
                        const char* p = static_cast<const char*>(sqlite3_column_blob(stmt, c));
                        // SQLite returns a null pointer for a zero-length blob, and std::string
                        // must not be built from null.
                        row.cols.emplace_back(Blob{std::string(p ? p : "", sqlite3_column_bytes(stmt, c))});
                        break;
                    }
                    default: row.cols.emplace_back(nullptr);
                }
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

    sqlite3* m_db;
    // Recursive because transaction() keeps it locked while fn calls query and exec; a plain mutex
    // would deadlock there.
    std::recursive_mutex m_mutex;
};

}  // namespace

std::expected<std::unique_ptr<Db>, std::string> open_sqlite(const std::filesystem::path& file) {
    sqlite3* raw = nullptr;
    int rc =
        sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle that holds the message and has to be closed.
        // The text is copied first because closing frees it, and closing null does nothing.
        std::string err = raw ? error_text(raw) : "cannot open database";
        sqlite3_close(raw);
        return std::unexpected(err);
    }
    // From here the object owns the handle, so the error return below closes it through the
    // destructor.
    std::unique_ptr<Db> db(new SqliteDb(raw));
    sqlite3_busy_timeout(raw, 5000);
    // WAL mode is stored in the file, but foreign_keys and synchronous apply to this connection
    // and must be set at each open.
    if (sqlite3_exec(raw, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON", nullptr,
                     nullptr, nullptr) != SQLITE_OK)
        return std::unexpected(error_text(raw));
    return db;
}

}  // namespace qvc
