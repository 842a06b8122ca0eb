#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "bridge/json.h"
#include "history/db.h"

// The conversation history in one SQLite file of the app data folder, shared by every shell
// (the window and browser mode on any port). Conversations and messages are JSON documents as
// the Page made them, so fields this file does not know pass through unchanged; the Host reads
// only the few it orders and searches by. Other records (tasks, projects, the agent group, the
// usage tally) are whole documents under a name.
namespace qv::history {

inline constexpr const char* kFileName = "history.db";

class Store {
public:
    // Opens or creates the file: WAL, synchronous=NORMAL (a crash loses at most the last
    // transactions, never the file), the tables and the full-text index.
    static std::expected<Store, std::string> open(const std::filesystem::path& file);

    // Conversations without their messages, newest first, each with `messageCount`.
    Result list();
    // One conversation with its messages in order; null when there is none.
    Result load(const std::string& id);
    // Creates or replaces a conversation's own fields; `messages`, if sent, is ignored.
    Result put_conversation(Json conversation);
    Result delete_conversation(const std::string& id);
    // Creates or replaces one message; a new one goes after the last.
    Result put_message(const std::string& conversation, Json message);
    // Merges `patch` into a stored message (a streamed piece): a null field removes that field.
    Result patch_message(const std::string& conversation, const std::string& id, const Json& patch);
    Result delete_message(const std::string& conversation, const std::string& id);
    // Named documents; null when never saved.
    Result doc_get(const std::string& key);
    Result doc_put(const std::string& key, Json value);
    // Messages whose text holds `query`, newest conversation first.
    Result search(const std::string& query, uint64_t limit);
    // Bytes on disk (the file and its write-ahead log) and counts.
    Result info();
    // Writes every conversation with its messages to `file`, one JSON line a conversation.
    Result export_to(const std::filesystem::path& file);
    // Takes a whole earlier history (`conversations` with messages, `docs`) from `source` (the
    // place and version it was kept in, e.g. one snapshot of one origin's local storage) in one
    // transaction, once per source: a second import answers {"imported": false}. A conversation
    // the store holds too is replaced only by a copy changed later; documents are replaced.
    Result import_once(const std::string& source, const Json& history);

private:
    explicit Store(Db db, std::filesystem::path file) : m_db(std::move(db)), m_file(std::move(file)) {}
    Result put_message_locked(const std::string& conversation, Json message);
    Result put_conversation_locked(Json conversation);
    Result doc_put_locked(const std::string& key, const Json& value);

    Db m_db;
    std::filesystem::path m_file;
    std::unique_ptr<std::mutex> m_lock = std::make_unique<std::mutex>();
};

// The text of a message that search looks through.
std::string searchable_text(const Json& message);

// The one store of the app data folder, opened at first use.
std::expected<Store*, std::string> shared_store();

}  // namespace qv::history
