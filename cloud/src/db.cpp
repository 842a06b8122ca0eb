/*
 * Opens the SQLite connection, creates whatever tables and indexes are absent, and moves values
 * between C++ variants and SQL statements. Db::query does the real work: it compiles one
 * statement, binds the parameters, steps through the result and copies each row out. Db::exec is a
 * query whose rows are dropped in favour of the change count. Both take the connection's recursive
 * mutex, so they can be called from inside transaction(), which already holds it. SQLite failures
 * come back as text in std::expected.
 */
#include "db.h"

#include <sqlite3.h>

namespace qvc {

namespace {

// Run at every open, so each statement must tolerate its object already existing. IF NOT EXISTS
// compares names only: a column added to a CREATE TABLE here does not reach a database that
// already has the table, and needs its own ALTER TABLE in open().
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  name TEXT NOT NULL,
  pwhash TEXT NOT NULL,
  points INTEGER NOT NULL DEFAULT 0,
  avatar_mime TEXT,
  avatar BLOB,
  avatar_ver INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS tokens (
  digest TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS tokens_user ON tokens(user_id);
CREATE TABLE IF NOT EXISTS ledger (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  at_ms INTEGER NOT NULL,
  model TEXT NOT NULL,
  input_tokens INTEGER NOT NULL,
  output_tokens INTEGER NOT NULL,
  fee INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS ledger_user_at ON ledger(user_id, at_ms);
CREATE TABLE IF NOT EXISTS plugins (
  id TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  title TEXT NOT NULL,
  intro TEXT NOT NULL,
  file_name TEXT NOT NULL,
  file_size INTEGER NOT NULL,
  cover_mime TEXT,
  status TEXT NOT NULL,
  downloads INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS notifications (
  id TEXT PRIMARY KEY,
  user_id INTEGER REFERENCES users(id) ON DELETE CASCADE,
  type TEXT NOT NULL,
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  payload TEXT,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS notification_state (
  notification_id TEXT NOT NULL REFERENCES notifications(id) ON DELETE CASCADE,
  owner TEXT NOT NULL,
  state TEXT NOT NULL,
  PRIMARY KEY (notification_id, owner)
);
CREATE TABLE IF NOT EXISTS events (
  id INTEGER PRIMARY KEY,
  at_ms INTEGER NOT NULL,
  installation TEXT,
  user_id INTEGER,
  type TEXT NOT NULL,
  payload TEXT NOT NULL
);
)SQL";

// Copies the message into a string at once, because SQLite reuses its buffer on the next call on
// the connection.
std::string error_text(sqlite3* db) { return sqlite3_errmsg(db); }

}  // namespace

// Integer view of a column. A real is cut toward zero, so 2.9 gives 2; null, text and blobs give
// 0, even text such as "12". An index past the last column throws std::out_of_range, as in the
// other accessors.
int64_t DbRow::i(size_t n) const {
  if (auto* v = std::get_if<int64_t>(&cols.at(n))) return *v;
  if (auto* v = std::get_if<double>(&cols.at(n))) return static_cast<int64_t>(*v);
  return 0;
}
double DbRow::d(size_t n) const {
  if (auto* v = std::get_if<double>(&cols.at(n))) return *v;
  if (auto* v = std::get_if<int64_t>(&cols.at(n))) return static_cast<double>(*v);
  return 0;
}
// Numbers are not formatted: an integer column gives "" here, just as null does.
std::string DbRow::s(size_t n) const {
  if (auto* v = std::get_if<std::string>(&cols.at(n))) return *v;
  if (auto* v = std::get_if<Blob>(&cols.at(n))) return v->bytes;
  return {};
}
bool DbRow::is_null(size_t n) const { return std::holds_alternative<std::nullptr_t>(cols.at(n)); }

std::expected<std::unique_ptr<Db>, std::string> Db::open(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  // NOMUTEX turns off SQLite's own locking of the connection, so m_mutex has to cover each use of
  // m_db once it is shared between threads.
  int rc = sqlite3_open_v2(file.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails; it carries the message and still
    // has to be closed, so the text is copied first. Closing a null handle does nothing.
    std::string err = raw ? error_text(raw) : "cannot open database";
    sqlite3_close(raw);
    return std::unexpected(err);
  }
  // From here the unique_ptr owns the handle, and the early returns below close it.
  std::unique_ptr<Db> db(new Db(raw));
  // Waits up to 5 seconds for a lock held by another connection before a statement fails as busy.
  sqlite3_busy_timeout(raw, 5000);
  char* err = nullptr;
  std::string setup = std::string("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; ") + kSchema;
  if (sqlite3_exec(raw, setup.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string text = err ? err : "schema failed";
    sqlite3_free(err);
    return std::unexpected(text);
  }
  // Avatars are served under a random key, not the sequential account id. Added to databases
  // made before the column existed; the error for an existing column is expected.
  (void)sqlite3_exec(raw, "ALTER TABLE users ADD COLUMN avatar_key TEXT", nullptr, nullptr, nullptr);
  // Has to follow the ALTER TABLE, since the index names avatar_key. A unique index in SQLite
  // accepts many NULLs, so accounts without a key do not collide.
  if (sqlite3_exec(raw, "CREATE UNIQUE INDEX IF NOT EXISTS users_avatar_key ON users(avatar_key); "
                        "CREATE INDEX IF NOT EXISTS events_installation ON events(installation, id)",
                   nullptr, nullptr, &err) != SQLITE_OK) {
    std::string text = err ? err : "schema failed";
    sqlite3_free(err);
    return std::unexpected(text);
  }
  return db;
}

Db::~Db() { sqlite3_close_v2(m_db); }

std::expected<std::vector<DbRow>, std::string> Db::query(std::string_view sql,
                                                         const std::vector<DbValue>& params) {
  // Held until the rows are copied, because error messages and column pointers belong to the
  // shared connection and its statement.
  std::lock_guard lock(m_mutex);
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement in sql is compiled; text after its semicolon is not run.
  if (sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
    return std::unexpected(error_text(m_db));
  // Finalizes the statement on each way out. It is declared after the lock, so it is destroyed
  // first and the statement is gone before another thread gets the connection.
  struct Finalize {
    sqlite3_stmt* s;
    ~Finalize() { sqlite3_finalize(s); }
  } finalize{stmt};
  for (size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers parameters from 1, so params[0] fills the first "?".
    int idx = static_cast<int>(i + 1);
    const DbValue& v = params[i];
    int rc = SQLITE_OK;
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. An empty Blob is bound as a
    // zero-length blob, not as NULL.
    if (std::holds_alternative<std::nullptr_t>(v)) rc = sqlite3_bind_null(stmt, idx);
    else if (auto* n = std::get_if<int64_t>(&v)) rc = sqlite3_bind_int64(stmt, idx, *n);
    else if (auto* f = std::get_if<double>(&v)) rc = sqlite3_bind_double(stmt, idx, *f);
    else if (auto* t = std::get_if<std::string>(&v))
      rc = sqlite3_bind_text64(stmt, idx, t->data(), t->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    else if (auto* b = std::get_if<Blob>(&v))
      rc = sqlite3_bind_blob64(stmt, idx, b->bytes.data(), b->bytes.size(), SQLITE_TRANSIENT);
    // More values than placeholders fail here with a range error. Fewer do not: the remaining
    // placeholders count as NULL.
    if (rc != SQLITE_OK) return std::unexpected(error_text(m_db));
  }
  std::vector<DbRow> rows;
  // Stepping is what carries out the statement, so an INSERT or UPDATE takes effect here too and
  // normally reaches SQLITE_DONE without a row.
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return std::unexpected(error_text(m_db));
    DbRow row;
    int n = sqlite3_column_count(stmt);
    for (int c = 0; c < n; ++c) {
      switch (sqlite3_column_type(stmt, c)) {
        case SQLITE_INTEGER: row.cols.emplace_back(static_cast<int64_t>(sqlite3_column_int64(stmt, c))); break;
        case SQLITE_FLOAT: row.cols.emplace_back(sqlite3_column_double(stmt, c)); break;
        case SQLITE_TEXT:
          row.cols.emplace_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)),
                                            sqlite3_column_bytes(stmt, c)));
          break;
        case SQLITE_BLOB: {
          const char* p = static_cast<const char*>(sqlite3_column_blob(stmt, c));
          // SQLite returns a null pointer for a zero-length blob, and std::string must not be
          // built from null.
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

std::expected<int64_t, std::string> Db::exec(std::string_view sql, const std::vector<DbValue>& params) {
  // Taken here as well as in query(), so no other thread can change rows between the statement and
  // the count below.
  std::lock_guard lock(m_mutex);
  auto r = query(sql, params);
  if (!r) return std::unexpected(r.error());
  // Meaningful after INSERT, UPDATE or DELETE; other statements, such as BEGIN, leave the count of
  // an earlier one in place.
  return sqlite3_changes64(m_db);
}

// The id belongs to the connection, not to the calling thread. Insert and read it inside one
// transaction() call, or another thread's insert may come in between.
int64_t Db::last_insert_id() {
  std::lock_guard lock(m_mutex);
  return sqlite3_last_insert_rowid(m_db);
}

}  // namespace qvc
