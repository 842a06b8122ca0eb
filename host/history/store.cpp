/*
 * Keeps conversations, messages and named JSON records in SQLite, each as a whole document with a
 * few values copied beside it for keys, order and search. A write takes those values from the
 * document and upserts one row; triggers then carry message text into the full-text index. Reads
 * parse the document back and add what the tables know, such as the message list or count. Calls
 * share one connection under m_lock, and a conversation has to be stored before its messages.
 */
#include "history/store.h"

#include <system_error>

#include "storage/folders.h"

namespace qv::history {
namespace {

// messages_text holds no text of its own: it indexes messages.body by seq, and the triggers keep
// the two in step. FTS5's 'delete' command needs the exact old body to remove its entries, hence
// old before new on a change. Writers should upsert: INSERT OR REPLACE would drop the old row
// without firing messages_removed unless recursive triggers are on.
const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS conversations(
  id TEXT PRIMARY KEY,
  updated REAL NOT NULL,
  doc TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS conversations_updated ON conversations(updated DESC);
CREATE TABLE IF NOT EXISTS messages(
  seq INTEGER PRIMARY KEY,
  conversation TEXT NOT NULL,
  id TEXT NOT NULL,
  pos INTEGER NOT NULL,
  body TEXT NOT NULL,
  doc TEXT NOT NULL,
  UNIQUE(conversation, id));
CREATE INDEX IF NOT EXISTS messages_order ON messages(conversation, pos);
CREATE VIRTUAL TABLE IF NOT EXISTS messages_text
  USING fts5(body, content='messages', content_rowid='seq', tokenize='trigram');
CREATE TRIGGER IF NOT EXISTS messages_added AFTER INSERT ON messages BEGIN
  INSERT INTO messages_text(rowid, body) VALUES (new.seq, new.body);
END;
CREATE TRIGGER IF NOT EXISTS messages_removed AFTER DELETE ON messages BEGIN
  INSERT INTO messages_text(messages_text, rowid, body) VALUES ('delete', old.seq, old.body);
END;
CREATE TRIGGER IF NOT EXISTS messages_changed AFTER UPDATE OF body ON messages BEGIN
  INSERT INTO messages_text(messages_text, rowid, body) VALUES ('delete', old.seq, old.body);
  INSERT INTO messages_text(rowid, body) VALUES (new.seq, new.body);
END;
CREATE TABLE IF NOT EXISTS docs(key TEXT PRIMARY KEY, doc TEXT NOT NULL);
)sql";

std::optional<std::string> id_of(const Json& doc) {
    if (!doc.is_object()) return std::nullopt;
    auto it = doc.find("id");
    if (it == doc.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

double updated_of(const Json& doc) {
    auto it = doc.find("updatedAt");
    return it != doc.end() && it->is_number() ? it->get<double>() : 0.0;
}

}  // namespace

// What search looks through: the text the user reads.
std::string searchable_text(const Json& message) {
    // Missing or null text gives an empty body. Other types are indexed as JSON, so ["a"] is
    // searched with its brackets and quotes.
    auto it = message.find("text");
    if (it == message.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

std::expected<Store, std::string> Store::open(const std::filesystem::path& file) {
    auto db = Db::open(file);
    if (!db) return std::unexpected("无法打开历史数据库：" + db.error());
    // The schema runs on each open, and IF NOT EXISTS leaves a filled database as it is. WAL mode
    // stays with the file, but synchronous belongs to the connection and must be set anew.
    for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", kSchema}) {
        if (auto done = db->exec(pragma); !done) return std::unexpected("无法打开历史数据库：" + done.error());
    }
    return Store(std::move(*db), file);
}

Result Store::list() {
    std::lock_guard hold(*m_lock);
    auto q = m_db.prepare(
        "SELECT c.doc, (SELECT count(*) FROM messages m WHERE m.conversation = c.id) FROM conversations c "
        "ORDER BY c.updated DESC, c.id");
    if (!q) return std::unexpected(q.error());
    Json out = Json::array();
    while (q->step()) {
        Json doc = Json::parse(q->text(0), nullptr, false);
        // The parser is told not to throw, so damaged text arrives as a discarded value; that row
        // is left out and the rest still list.
        if (!doc.is_object()) continue;
        doc["messageCount"] = q->integer(1);
        out.push_back(std::move(doc));
    }
    // step() is false both at the end and on failure; without this check a broken read would pass
    // for a short list.
    if (q->error()) return std::unexpected(*q->error());
    return out;
}

Result Store::load(const std::string& id) {
    std::lock_guard hold(*m_lock);
    auto c = m_db.prepare("SELECT doc FROM conversations WHERE id = ?");
    if (!c) return std::unexpected(c.error());
    c->bind(1, id);
    if (!c->step()) return c->error() ? Result(std::unexpected(*c->error())) : Result(nullptr);
    Json out = Json::parse(c->text(0), nullptr, false);
    // A conversation whose own document is damaged still opens, with just its id, so its messages
    // stay reachable.
    if (!out.is_object()) out = Json{{"id", id}};
    auto m = m_db.prepare("SELECT doc FROM messages WHERE conversation = ? ORDER BY pos");
    if (!m) return std::unexpected(m.error());
    m->bind(1, id);
    Json messages = Json::array();
    while (m->step()) {
        Json doc = Json::parse(m->text(0), nullptr, false);
        if (doc.is_object()) messages.push_back(std::move(doc));
    }
    if (m->error()) return std::unexpected(*m->error());
    out["messages"] = std::move(messages);
    return out;
}

Result Store::put_conversation(Json conversation) {
    std::lock_guard hold(*m_lock);
    return put_conversation_locked(std::move(conversation));
}

// Needs m_lock held: std::mutex isn't recursive, so code already inside the lock must call this
// one. The document is replaced, not merged.
Result Store::put_conversation_locked(Json conversation) {
    auto id = id_of(conversation);
    if (!id) return std::unexpected("对话缺少 id");
    // Messages have their own rows and list() works out the count, so copies kept in the document
    // would go stale.
    conversation.erase("messages");
    conversation.erase("messageCount");
    auto q = m_db.prepare(
        "INSERT INTO conversations(id, updated, doc) VALUES (?, ?, ?) "
        "ON CONFLICT(id) DO UPDATE SET updated = excluded.updated, doc = excluded.doc");
    if (!q) return std::unexpected(q.error());
    q->bind(1, *id).bind(2, updated_of(conversation)).bind(3, conversation.dump());
    if (auto done = q->run(); !done) return std::unexpected(done.error());
    return Json{{"id", *id}};
}

Result Store::delete_conversation(const std::string& id) {
    std::lock_guard hold(*m_lock);
    return in_transaction(m_db, [&]() -> Result {
        // The conversation goes last because changes() reports on the latest statement: an unknown
        // id gives 0 and deleted false, while a conversation without messages still gives true.
        for (const char* sql :
             {"DELETE FROM messages WHERE conversation = ?", "DELETE FROM conversations WHERE id = ?"}) {
            auto q = m_db.prepare(sql);
            if (!q) return std::unexpected(q.error());
            q->bind(1, id);
            if (auto done = q->run(); !done) return std::unexpected(done.error());
        }
        return Json{{"deleted", m_db.changes() > 0}};
    });
}

Result Store::put_message(const std::string& conversation, Json message) {
    std::lock_guard hold(*m_lock);
    return put_message_locked(conversation, std::move(message));
}

Result Store::put_message_locked(const std::string& conversation, Json message) {
    auto id = id_of(message);
    if (!id) return std::unexpected("消息缺少 id");
    // No foreign key ties messages to conversations, so this lookup is what keeps out a message
    // with no parent.
    auto known = m_db.prepare("SELECT 1 FROM conversations WHERE id = ?");
    if (!known) return std::unexpected(known.error());
    known->bind(1, conversation);
    if (!known->step()) return std::unexpected(known->error() ? *known->error() : "没有这个对话：" + conversation);
    // A message keeps its place when replaced; a new one goes after the last.
    auto q = m_db.prepare(
        "INSERT INTO messages(conversation, id, pos, body, doc) VALUES (?1, ?2, "
        "(SELECT coalesce(max(pos), 0) + 1 FROM messages WHERE conversation = ?1), ?3, ?4) "
        "ON CONFLICT(conversation, id) DO UPDATE SET body = excluded.body, doc = excluded.doc");
    if (!q) return std::unexpected(q.error());
    q->bind(1, conversation).bind(2, *id).bind(3, searchable_text(message)).bind(4, message.dump());
    if (auto done = q->run(); !done) return std::unexpected(done.error());
    return Json{{"id", *id}};
}

Result Store::patch_message(const std::string& conversation, const std::string& id, const Json& patch) {
    // merge_patch with a non-object replaces its whole target, which would wipe the stored
    // message.
    if (!patch.is_object()) return std::unexpected("消息的更新必须是对象");
    std::lock_guard hold(*m_lock);
    auto q = m_db.prepare("SELECT doc FROM messages WHERE conversation = ? AND id = ?");
    if (!q) return std::unexpected(q.error());
    q->bind(1, conversation).bind(2, id);
    if (!q->step()) return std::unexpected(q->error() ? *q->error() : "没有这条消息：" + id);
    Json doc = Json::parse(q->text(0), nullptr, false);
    if (!doc.is_object()) doc = Json::object();
    doc.merge_patch(patch);
    // A patch can change or remove the id, but the row's key column wouldn't follow, so it is
    // restored.
    doc["id"] = id;
    // Writing body along with the merged document fires messages_changed; otherwise search would
    // go on matching the old text.
    auto w = m_db.prepare("UPDATE messages SET body = ?, doc = ? WHERE conversation = ? AND id = ?");
    if (!w) return std::unexpected(w.error());
    w->bind(1, searchable_text(doc)).bind(2, doc.dump()).bind(3, conversation).bind(4, id);
    if (auto done = w->run(); !done) return std::unexpected(done.error());
    return Json{{"id", id}};
}

Result Store::delete_message(const std::string& conversation, const std::string& id) {
    std::lock_guard hold(*m_lock);
    auto q = m_db.prepare("DELETE FROM messages WHERE conversation = ? AND id = ?");
    if (!q) return std::unexpected(q.error());
    q->bind(1, conversation).bind(2, id);
    if (auto done = q->run(); !done) return std::unexpected(done.error());
    return Json{{"deleted", m_db.changes() > 0}};
}

Result Store::doc_get(const std::string& key) {
    std::lock_guard hold(*m_lock);
    auto q = m_db.prepare("SELECT doc FROM docs WHERE key = ?");
    if (!q) return std::unexpected(q.error());
    q->bind(1, key);
    if (!q->step()) return q->error() ? Result(std::unexpected(*q->error())) : Result(nullptr);
    Json doc = Json::parse(q->text(0), nullptr, false);
    // A record may be any JSON value, so only a failed parse counts as damage. It is an error
    // because null already means never saved.
    if (doc.is_discarded()) return std::unexpected("历史数据库中的“" + key + "”已损坏");
    return doc;
}

Result Store::doc_put(const std::string& key, Json value) {
    std::lock_guard hold(*m_lock);
    return doc_put_locked(key, value);
}

Result Store::doc_put_locked(const std::string& key, const Json& value) {
    if (key.empty()) return std::unexpected("记录名不能为空");
    auto q = m_db.prepare("INSERT INTO docs(key, doc) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET doc = excluded.doc");
    if (!q) return std::unexpected(q.error());
    q->bind(1, key).bind(2, value.dump());
    if (auto done = q->run(); !done) return std::unexpected(done.error());
    return Json{{"key", key}};
}

std::expected<Store*, std::string> shared_store() {
    static std::mutex opening;
    static std::optional<Store> store;
    std::lock_guard hold(opening);
    // Filled only after a successful open, so a failed call leaves it empty and the next one tries
    // again. Nothing resets it, so the returned pointer stays good until the program exits.
    if (!store) {
        std::error_code ec;
        const auto dir = app_data_dir();
        std::filesystem::create_directories(dir, ec);
        auto opened = Store::open(dir / kFileName);
        if (!opened) return std::unexpected(opened.error());
        store.emplace(std::move(*opened));
    }
    return &*store;
}

}  // namespace qv::history
