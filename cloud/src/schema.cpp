/*
 * Holds the SQL that builds the database, once for SQLite and once for PostgreSQL, as lists of
 * numbered steps. Each function builds its list on the first call and returns a reference to it
 * from then on. Step 1 creates the account, token, ledger, plugin, notification and event tables;
 * 2 adds the avatar key; 3 adds login failures, device codes and service secrets; 4 adds the relay
 * tables. Statements within a step depend on their order, since an index follows the table or
 * column it covers. A schema change belongs in both lists under the same number.
 */
#include "schema.h"

namespace qvc {

// Ids declared INTEGER PRIMARY KEY are aliases of SQLite's rowid, so an insert that omits them
// gets one assigned. COLLATE NOCASE makes the unique email ignore ASCII case: "Ann" and "ann" at
// the same domain collide. SQLite honours the ON DELETE CASCADE clauses only on a connection that
// has foreign keys switched on. Step 1 tolerates existing tables through IF NOT EXISTS, but the
// ALTER TABLE in step 2 and the plain CREATEs in 3 and 4 fail if run twice, so a step must be
// applied once.
const std::vector<Migration>& sqlite_schema() {
    // Several links are plain columns without a foreign key. events.user_id and
    // device_codes.user_id keep their value when the account row is deleted, and removing a relay
    // session leaves its relay_messages and relay_files rows until they are deleted by their own
    // statements. notifications.user_id does cascade, but may be null for a row that belongs to no
    // account.
    static const std::vector<Migration> steps = {
        {1,
         {R"(CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY, email TEXT NOT NULL UNIQUE COLLATE NOCASE, name TEXT NOT NULL,
  pwhash TEXT NOT NULL, points INTEGER NOT NULL DEFAULT 0, avatar_mime TEXT, avatar BLOB,
  avatar_ver INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL))",
          R"(CREATE TABLE IF NOT EXISTS tokens (
  digest TEXT PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  kind TEXT NOT NULL, created_at INTEGER NOT NULL, expires_at INTEGER NOT NULL))",
          "CREATE INDEX IF NOT EXISTS tokens_user ON tokens(user_id)",
          R"(CREATE TABLE IF NOT EXISTS ledger (
  id INTEGER PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  at_ms INTEGER NOT NULL, model TEXT NOT NULL, input_tokens INTEGER NOT NULL,
  output_tokens INTEGER NOT NULL, fee INTEGER NOT NULL))",
          "CREATE INDEX IF NOT EXISTS ledger_user_at ON ledger(user_id, at_ms)",
          R"(CREATE TABLE IF NOT EXISTS plugins (
  id TEXT PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  title TEXT NOT NULL, intro TEXT NOT NULL, file_name TEXT NOT NULL, file_size INTEGER NOT NULL,
  cover_mime TEXT, status TEXT NOT NULL, downloads INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL))",
          R"(CREATE TABLE IF NOT EXISTS notifications (
  id TEXT PRIMARY KEY, user_id INTEGER REFERENCES users(id) ON DELETE CASCADE, type TEXT NOT NULL,
  title TEXT NOT NULL, body TEXT NOT NULL, payload TEXT, created_at INTEGER NOT NULL))",
          R"(CREATE TABLE IF NOT EXISTS notification_state (
  notification_id TEXT NOT NULL REFERENCES notifications(id) ON DELETE CASCADE, owner TEXT NOT NULL,
  state TEXT NOT NULL, PRIMARY KEY (notification_id, owner)))",
          R"(CREATE TABLE IF NOT EXISTS events (
  id INTEGER PRIMARY KEY, at_ms INTEGER NOT NULL, installation TEXT, user_id INTEGER,
  type TEXT NOT NULL, payload TEXT NOT NULL))"}},
        // Avatars are served under a random key, not the sequential account id.
        {2,
         {"ALTER TABLE users ADD COLUMN avatar_key TEXT",
          "CREATE UNIQUE INDEX IF NOT EXISTS users_avatar_key ON users(avatar_key)",
          "CREATE INDEX IF NOT EXISTS events_installation ON events(installation, id)"}},
        {3,
         {"CREATE TABLE login_failures (id INTEGER PRIMARY KEY, key TEXT NOT NULL, at_ms INTEGER NOT NULL)",
          "CREATE INDEX login_failures_key ON login_failures(key, at_ms)",
          "CREATE INDEX login_failures_at ON login_failures(at_ms)",
          "CREATE TABLE device_codes (code TEXT PRIMARY KEY, source TEXT NOT NULL, first_seen INTEGER NOT NULL, "
          "user_id INTEGER, consumed INTEGER NOT NULL DEFAULT 0)",
          "CREATE INDEX device_codes_source ON device_codes(source, first_seen)",
          "CREATE INDEX device_codes_seen ON device_codes(first_seen)",
          "CREATE TABLE service_secrets (name TEXT PRIMARY KEY, value TEXT NOT NULL)"}},
        {4,
         {"CREATE TABLE relay_sessions (sid TEXT PRIMARY KEY, key_digest BLOB NOT NULL, name TEXT NOT NULL, "
          "ver TEXT NOT NULL, client TEXT NOT NULL, last_beat INTEGER NOT NULL)",
          "CREATE INDEX relay_sessions_client ON relay_sessions(client)",
          "CREATE INDEX relay_sessions_beat ON relay_sessions(last_beat)",
          "CREATE TABLE relay_messages (id INTEGER PRIMARY KEY, sid TEXT NOT NULL, to_desktop INTEGER NOT NULL, "
          "body BLOB NOT NULL, approval INTEGER NOT NULL, bytes INTEGER NOT NULL)",
          "CREATE INDEX relay_messages_queue ON relay_messages(sid, to_desktop, id)",
          "CREATE TABLE relay_files (id TEXT PRIMARY KEY, sid TEXT NOT NULL, name TEXT NOT NULL, size INTEGER NOT "
          "NULL, "
          "ready INTEGER NOT NULL)",
          "CREATE INDEX relay_files_sid ON relay_files(sid)"}},
    };
    // The list is static, so the reference stays valid after the return; callers share it and
    // cannot alter it.
    return steps;
}

// PostgreSQL's INTEGER has 32 bits, so counters, sizes and times are BIGINT here: a time in
// milliseconds such as 1,700,000,000,000 is far past the limit of 2,147,483,647. BIGSERIAL draws
// ids from a sequence, which leaves gaps after a rolled-back insert, so ids must not be read as a
// count. UNIQUE on email compares the exact text, unlike the NOCASE column in SQLite. Flags such
// as consumed, approval and ready are INTEGER in both lists, so the same numbers fit either
// storage.
const std::vector<Migration>& postgres_schema() {
    // No statement here has IF NOT EXISTS, so even step 1 fails on a database that already holds
    // these tables. avatar_key is added without a default and is null for existing users; the
    // unique index accepts any number of nulls in both storages. relay_messages_queue leads with
    // sid and to_desktop, so one direction of one session can be read in id order from the index.
    static const std::vector<Migration> steps = {
        {1,
         {R"(CREATE TABLE users (
  id BIGSERIAL PRIMARY KEY, email TEXT NOT NULL UNIQUE, name TEXT NOT NULL, pwhash TEXT NOT NULL,
  points BIGINT NOT NULL DEFAULT 0, avatar_mime TEXT, avatar BYTEA, avatar_ver BIGINT NOT NULL DEFAULT 0,
  created_at BIGINT NOT NULL))",
          R"(CREATE TABLE tokens (
  digest TEXT PRIMARY KEY, user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  kind TEXT NOT NULL, created_at BIGINT NOT NULL, expires_at BIGINT NOT NULL))",
          "CREATE INDEX tokens_user ON tokens(user_id)",
          R"(CREATE TABLE ledger (
  id BIGSERIAL PRIMARY KEY, user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  at_ms BIGINT NOT NULL, model TEXT NOT NULL, input_tokens BIGINT NOT NULL, output_tokens BIGINT NOT NULL,
  fee BIGINT NOT NULL))",
          "CREATE INDEX ledger_user_at ON ledger(user_id, at_ms)",
          R"(CREATE TABLE plugins (
  id TEXT PRIMARY KEY, user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  title TEXT NOT NULL, intro TEXT NOT NULL, file_name TEXT NOT NULL, file_size BIGINT NOT NULL,
  cover_mime TEXT, status TEXT NOT NULL, downloads BIGINT NOT NULL DEFAULT 0, created_at BIGINT NOT NULL))",
          R"(CREATE TABLE notifications (
  id TEXT PRIMARY KEY, user_id BIGINT REFERENCES users(id) ON DELETE CASCADE, type TEXT NOT NULL,
  title TEXT NOT NULL, body TEXT NOT NULL, payload TEXT, created_at BIGINT NOT NULL))",
          R"(CREATE TABLE notification_state (
  notification_id TEXT NOT NULL REFERENCES notifications(id) ON DELETE CASCADE, owner TEXT NOT NULL,
  state TEXT NOT NULL, PRIMARY KEY (notification_id, owner)))",
          R"(CREATE TABLE events (
  id BIGSERIAL PRIMARY KEY, at_ms BIGINT NOT NULL, installation TEXT, user_id BIGINT,
  type TEXT NOT NULL, payload TEXT NOT NULL))"}},
        {2,
         {"ALTER TABLE users ADD COLUMN avatar_key TEXT", "CREATE UNIQUE INDEX users_avatar_key ON users(avatar_key)",
          "CREATE INDEX events_installation ON events(installation, id)"}},
        {3,
         {"CREATE TABLE login_failures (id BIGSERIAL PRIMARY KEY, key TEXT NOT NULL, at_ms BIGINT NOT NULL)",
          "CREATE INDEX login_failures_key ON login_failures(key, at_ms)",
          "CREATE INDEX login_failures_at ON login_failures(at_ms)",
          "CREATE TABLE device_codes (code TEXT PRIMARY KEY, source TEXT NOT NULL, first_seen BIGINT NOT NULL, "
          "user_id BIGINT, consumed INTEGER NOT NULL DEFAULT 0)",
          "CREATE INDEX device_codes_source ON device_codes(source, first_seen)",
          "CREATE INDEX device_codes_seen ON device_codes(first_seen)",
          "CREATE TABLE service_secrets (name TEXT PRIMARY KEY, value TEXT NOT NULL)"}},
        {4,
         {"CREATE TABLE relay_sessions (sid TEXT PRIMARY KEY, key_digest BYTEA NOT NULL, name TEXT NOT NULL, "
          "ver TEXT NOT NULL, client TEXT NOT NULL, last_beat BIGINT NOT NULL)",
          "CREATE INDEX relay_sessions_client ON relay_sessions(client)",
          "CREATE INDEX relay_sessions_beat ON relay_sessions(last_beat)",
          "CREATE TABLE relay_messages (id BIGSERIAL PRIMARY KEY, sid TEXT NOT NULL, to_desktop INTEGER NOT NULL, "
          "body BYTEA NOT NULL, approval INTEGER NOT NULL, bytes BIGINT NOT NULL)",
          "CREATE INDEX relay_messages_queue ON relay_messages(sid, to_desktop, id)",
          "CREATE TABLE relay_files (id TEXT PRIMARY KEY, sid TEXT NOT NULL, name TEXT NOT NULL, size BIGINT NOT NULL, "
          "ready INTEGER NOT NULL)",
          "CREATE INDEX relay_files_sid ON relay_files(sid)"}},
    };
    return steps;
}

}  // namespace qvc
