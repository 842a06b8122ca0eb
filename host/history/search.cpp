// Search, size, export and the one-time import of an earlier history.
#include <fstream>

#include "history/store.h"
#include <ctime>

namespace qv::history {
namespace {

// Counted in bytes, not characters: 120 ASCII letters, but only 40 Chinese characters of three
// bytes each.
constexpr size_t kSnippetBytes = 120;

// Code points in `text` (the trigram index needs three to find anything).
size_t code_points(std::string_view text) {
    // Continuation bytes look like 10xxxxxx and are not counted. "中文" has six bytes, four of them
    // continuations, which gives 2.
    size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// Moves `at` back to the start of the character it is inside.
size_t char_start(std::string_view text, size_t at) {
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    // An offset equal to the text's size comes back unchanged, so the end of the body is a valid
    // cut.
    return at;
}

// Only A to Z change and the byte count stays the same, so an offset found in the lowered copy
// also fits the original text.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    return out;
}

// A piece of `body` around the first place that holds `query`.
std::string snippet(std::string_view body, std::string_view query) {
    const auto at = lower_ascii(body).find(lower_ascii(query));
    // A row can match in a way this ASCII comparison does not see; its snippet then starts at the
    // beginning of the body.
    const size_t hit = at == std::string::npos ? 0 : at;
    // A third of the budget, 40 bytes, goes before the hit: a hit at 100 starts the snippet at 60,
    // one at 30 starts it at 0. The comparison comes first because an unsigned subtraction would
    // wrap below zero.
    const size_t from = char_start(body, hit > kSnippetBytes / 3 ? hit - kSnippetBytes / 3 : 0);
    const size_t to = char_start(body, std::min(body.size(), from + kSnippetBytes));
    std::string out = from > 0 ? "…" : "";
    out += body.substr(from, to - from);
    if (to < body.size()) out += "…";
    return out;
}

// Makes the query one quoted phrase, so that words such as AND or signs such as * are searched for
// as text and not read as operators. A quote inside is doubled: a"b becomes "a""b".
std::string quoted_phrase(std::string_view query) {
    std::string out = "\"";
    for (char c : query) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

uint64_t file_bytes(const std::filesystem::path& file) {
    std::error_code ec;
    auto n = std::filesystem::file_size(file, ec);
    // A file that is missing or cannot be measured counts as 0 bytes, which is normal for the
    // write-ahead log.
    return ec ? 0 : n;
}

}  // namespace

Result Store::search(const std::string& query, uint64_t limit) {
    if (query.empty() || limit == 0) return Json::array();
    std::lock_guard hold(*m_lock);
    // Three characters or more go through the trigram index; shorter ones (a Chinese word is
    // often two) are looked for row by row, which the index cannot do.
    const bool indexed = code_points(query) >= 3;
    // Both forms use ?1 for the query and ?2 for the limit, so the binding below fits either. The
    // order puts the conversation updated last first, and the latest message first within it.
    const std::string sql = std::string(
                                "SELECT m.conversation, m.id, m.body, c.doc FROM messages m "
                                "JOIN conversations c ON c.id = m.conversation WHERE ") +
                            (indexed ? "m.seq IN (SELECT rowid FROM messages_text WHERE messages_text MATCH ?1)"
                                     : "instr(lower(m.body), lower(?1)) > 0") +
                            " ORDER BY c.updated DESC, m.pos DESC LIMIT ?2";
    auto q = m_db.prepare(sql);
    if (!q) return std::unexpected(q.error());
    // Capping at 500 comes before the conversion to a signed number. A huge limit could otherwise
    // turn negative, which SQLite reads as no limit.
    q->bind(1, indexed ? quoted_phrase(query) : query).bind(2, int64_t(std::min<uint64_t>(limit, 500)));
    Json out = Json::array();
    while (q->step()) {
        // Parsing with exceptions off turns a broken document into a value that is no object, so
        // the hit is still listed, with an empty title.
        Json conversation = Json::parse(q->text(3), nullptr, false);
        std::string title;
        if (conversation.is_object() && conversation.contains("title") && conversation["title"].is_string()) {
            title = conversation["title"].get<std::string>();
        }
        out.push_back(Json{{"conversationId", q->text(0)},
                           {"messageId", q->text(1)},
                           {"title", std::move(title)},
                           {"snippet", snippet(q->text(2), query)}});
    }
    // The loop also ends on an error, and a partial list must not pass for a full answer.
    if (q->error()) return std::unexpected(*q->error());
    return out;
}

Result Store::info() {
    std::lock_guard hold(*m_lock);
    auto q = m_db.prepare("SELECT (SELECT count(*) FROM conversations), (SELECT count(*) FROM messages)");
    if (!q) return std::unexpected(q.error());
    // This query has exactly one row, so getting none means the step failed.
    if (!q->step()) return std::unexpected(q->error().value_or("历史数据库没有回答"));
    // Recent writes can sit in the write-ahead log until a checkpoint moves them, so its size is
    // added. The suffix is appended to the file name itself, without a separator.
    auto wal = m_file;
    wal += "-wal";
    return Json{
        {"bytes", file_bytes(m_file) + file_bytes(wal)}, {"conversations", q->integer(0)}, {"messages", q->integer(1)}};
}

Result Store::export_to(const std::filesystem::path& file) {
    std::vector<std::string> ids;
    {
        // The lock covers only the list of ids and is released before the file is written, so a
        // long export does not hold it throughout. The price is that a conversation may vanish
        // before its turn.
        std::lock_guard hold(*m_lock);
        auto q = m_db.prepare("SELECT id FROM conversations ORDER BY updated DESC, id");
        if (!q) return std::unexpected(q.error());
        while (q->step()) ids.push_back(q->text(0));
        if (q->error()) return std::unexpected(*q->error());
    }
    // Opening empties an existing file, so it waits until the ids have been read without error.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected("无法写入导出文件");
    for (const auto& id : ids) {
        auto one = load(id);
        if (!one) return one;
        if (one->is_null()) continue;  // deleted meanwhile
        // Without indentation, dump escapes line breaks inside strings, so each conversation takes
        // exactly one line.
        out << one->dump() << '\n';
    }
    // Buffered output can fail as late as the flush, so the stream is checked after it and before
    // success is reported.
    out.flush();
    if (!out) return std::unexpected("写入导出文件失败");
    return Json{{"conversations", ids.size()}};
}

Result Store::import_once(const std::string& source, const Json& history) {
    if (!history.is_object()) return std::unexpected("导入的历史必须是对象");
    std::lock_guard hold(*m_lock);
    // The marker is an ordinary entry in docs: source "old" gives the key "import:old".
    const std::string marker = "import:" + source;
    // An error returned anywhere in the body rolls everything back, marker included, so a failed
    // import leaves nothing half done and can be tried again.
    return in_transaction(m_db, [&]() -> Result {
        auto seen = m_db.prepare("SELECT 1 FROM docs WHERE key = ?");
        if (!seen) return std::unexpected(seen.error());
        seen->bind(1, marker);
        if (seen->step()) return Json{{"imported", false}};
        auto exists = m_db.prepare("SELECT updated FROM conversations WHERE id = ?");
        if (!exists) return std::unexpected(exists.error());
        auto clear = m_db.prepare("DELETE FROM messages WHERE conversation = ?");
        if (!clear) return std::unexpected(clear.error());
        uint64_t conversations = 0, messages = 0;
        for (const auto& c : history.value("conversations", Json::array())) {
            // An entry without a text id is passed over and does not fail the import.
            if (!c.is_object() || !c.contains("id") || !c["id"].is_string()) continue;
            const std::string id = c["id"].get<std::string>();
            // One prepared statement serves every conversation, so the previous run and its id
            // must be cleared before the next bind.
            exists->reset();
            exists->bind(1, id);
            if (exists->step()) {
                // Both places had it: the copy changed last is kept whole.
                const double stored = exists->real(0);
                const double incoming = c.value("updatedAt", Json(0)).is_number() ? c["updatedAt"].get<double>() : 0.0;
                // A tie keeps the stored copy: with 5 stored, an incoming 5 is skipped together
                // with its messages, and 6 replaces it.
                if (incoming <= stored) continue;
                // The old messages go first, so the replaced conversation does not end up mixing
                // messages from both copies.
                clear->reset();
                clear->bind(1, id);
                if (auto done = clear->run(); !done) return std::unexpected(done.error());
            }
            if (auto put = put_conversation_locked(c); !put) return put;
            ++conversations;
            for (const auto& m : c.value("messages", Json::array())) {
                if (auto put = put_message_locked(id, m); !put) return put;
                ++messages;
            }
        }
        uint64_t docs = 0;
        const Json docs_in = history.value("docs", Json::object());
        // Conversations have already been written by now, but returning an error undoes them with
        // the transaction.
        if (!docs_in.is_object()) return std::unexpected("导入的记录必须是对象");
        for (const auto& [key, value] : docs_in.items()) {
            // Unlike conversations, docs are not compared by age: each one is put whatever the
            // store holds under its key.
            if (auto put = doc_put_locked(key, value); !put) return put;
            ++docs;
        }
        // Written in the same transaction as the data, so the marker exists only if the whole
        // import was committed.
        if (auto put = doc_put_locked(marker, Json{{"at", std::time(nullptr)}}); !put) return put;
        return Json{{"imported", true}, {"conversations", conversations}, {"messages", messages}, {"docs", docs}};
    });
}

}  // namespace qv::history
