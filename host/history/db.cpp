/*
 * Wraps SQLite handles so that each has one owner and failures come back as text. Db::open yields
 * a connection, prepare turns SQL into a Stmt, and the caller binds values, steps through rows and
 * reads columns. Since step answers false both at the end and on failure, a caller must look at
 * error() after its loop, or use run, which does so itself. A statement used again needs reset and
 * fresh bindings first.
 */
#include "history/db.h"

#include <sqlite3.h>

namespace qv::history {

Stmt& Stmt::operator=(Stmt&& other) noexcept {
    // Without this check, assigning a statement to itself would finalize the handle and then keep
    // it.
    if (this != &other) {
        sqlite3_finalize(m_stmt);
        m_stmt = other.m_stmt;
        other.m_stmt = nullptr;
        m_error = std::move(other.m_error);
    }
    return *this;
}

Stmt::~Stmt() { sqlite3_finalize(m_stmt); }

Stmt& Stmt::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may be gone before the
    // first step. Parameter indexes start at 1, while column indexes start at 0.
    sqlite3_bind_text(m_stmt, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
    return *this;
}
Stmt& Stmt::bind(int index, int64_t value) {
    sqlite3_bind_int64(m_stmt, index, value);
    return *this;
}
Stmt& Stmt::bind(int index, double value) {
    sqlite3_bind_double(m_stmt, index, value);
    return *this;
}
Stmt& Stmt::bind_null(int index) {
    sqlite3_bind_null(m_stmt, index);
    return *this;
}

bool Stmt::step() {
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    // The message belongs to the connection and a later call may replace it, so it is copied at
    // once.
    if (rc != SQLITE_DONE) m_error = sqlite3_errmsg(sqlite3_db_handle(m_stmt));
    return false;
}

Status Stmt::run() {
    while (step()) {
    }
    if (m_error) return std::unexpected(*m_error);
    return {};
}

void Stmt::reset() {
    sqlite3_reset(m_stmt);
    // sqlite3_reset alone keeps the old bindings. After clearing, a parameter that is not bound
    // again is NULL.
    sqlite3_clear_bindings(m_stmt);
    m_error.reset();
}

std::string Stmt::text(int column) const {
    // The text is fetched before its length, because fetching may convert the value and change the
    // byte count. It is copied since the pointer dies with the next step. NULL reads as an empty
    // string; is_null tells the two apart.
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    return p ? std::string(p, size_t(sqlite3_column_bytes(m_stmt, column))) : std::string();
}
int64_t Stmt::integer(int column) const { return sqlite3_column_int64(m_stmt, column); }
double Stmt::real(int column) const { return sqlite3_column_double(m_stmt, column); }
bool Stmt::is_null(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }

std::expected<Db, std::string> Db::open(const std::filesystem::path& file) {
    sqlite3* raw = nullptr;
    const auto u8 = file.u8string();  // SQLite takes UTF-8 file names on every system
    const std::string name(u8.begin(), u8.end());
    int rc = sqlite3_open_v2(name.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    // Ownership is taken before the result is checked, since SQLite usually hands back a handle
    // even when opening fails, and that one must be closed too.
    Db db(raw);
    if (rc != SQLITE_OK) return std::unexpected(raw ? std::string(sqlite3_errmsg(raw)) : "无法打开历史数据库");
    // Two programs (the window and browser mode) may share the file: wait for the other's
    // write rather than fail at once.
    sqlite3_busy_timeout(raw, 5000);
    return db;
}

Db& Db::operator=(Db&& other) noexcept {
    if (this != &other) {
        sqlite3_close_v2(m_db);
        m_db = other.m_db;
        other.m_db = nullptr;
    }
    return *this;
}

// sqlite3_close_v2 puts off the real close until the last statement is finalized, so a Stmt may be
// destroyed after its Db.
Db::~Db() { sqlite3_close_v2(m_db); }

Status Db::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK) return {};
    std::string error = message ? message : last_error();
    // SQLite allocated the message, so it is copied first and then released with SQLite's own
    // function.
    sqlite3_free(message);
    return std::unexpected(error);
}

std::expected<Stmt, std::string> Db::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.data(), int(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        return std::unexpected(last_error());
    }
    return Stmt(stmt);
}

std::string Db::last_error() const { return m_db ? sqlite3_errmsg(m_db) : "历史数据库未打开"; }
int64_t Db::changes() const { return sqlite3_changes64(m_db); }

}  // namespace qv::history
