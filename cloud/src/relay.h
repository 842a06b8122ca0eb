#pragma once
// The relay between a desktop and a phone: sessions keyed by a session id and guarded by a
// key, two bounded message queues, long polls that wait for the other side, and files the
// phone hands over for the desktop to fetch. A session lives 90 s past its last register.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "clock.h"
#include "db.h"

namespace qvc {

// Closing: the service is stopping; the client should come back (to another instance).
enum class RelayError { BadKey, Busy, TooLarge, Invalid, Closing };

struct RelayLimits {
    size_t max_sessions = 1000;
    // Registering costs nothing, so one client address may hold only a few sessions; a desktop
    // needs one (and briefly a second after a restart).
    size_t sessions_per_client = 16;
    // Every held poll pins a server thread: held polls of all sessions together stay below the
    // pool so other requests always find a thread. Polls past a cap are answered Busy at once.
    size_t max_held_polls = 256;
    int64_t session_ttl_ms = 90'000;
    int64_t max_wait_ms = 25'000;
    size_t queue_max_messages = 256;
    size_t queue_max_bytes = 1 << 20;
    size_t message_max_bytes = 64 << 10;
    size_t poll_batch = 100;
    size_t waiters_per_side = 2;
    size_t files_per_session = 8;
    uint64_t file_max_bytes = 25ULL << 20;
    uint64_t files_total_bytes = 256ULL << 20;
};

struct RelayFile {
    std::string name;
    std::filesystem::path path;
    uint64_t size = 0;
    bool ready = false;
};

// Sessions, queued messages and handed-over files live in the database, so a push received by
// one instance reaches a poll held by another, and a message waits in its table when no poll
// is held anywhere. Held polls wait here for a wake-up: from this instance directly, from the
// others through the database's notifications (PostgreSQL), and as a fallback by looking
// again every so often.
class Relay {
public:
    Relay(Db& db, Clock clock, RelayLimits limits, std::filesystem::path file_dir);
    ~Relay();

    // A new session, or a heartbeat for a known one with the same key.
    std::expected<void, RelayError> register_session(const std::string& sid, const std::string& key,
                                                     const std::string& name, const std::string& ver,
                                                     const std::string& client = {});
    // Whether sid and key name a live session; checked before a large body is read.
    bool valid_session(const std::string& sid, const std::string& key);
    // Desktop side: messages from the phone, waiting up to wait_ms for the first one.
    std::expected<std::vector<std::string>, RelayError> desktop_poll(const std::string& sid, const std::string& key,
                                                                     int64_t wait_ms);
    std::expected<void, RelayError> desktop_push(const std::string& sid, const std::string& key,
                                                 const std::vector<std::string>& msgs);
    // Phone side.
    std::expected<void, RelayError> phone_send(const std::string& sid, const std::string& key, const std::string& msg);
    std::expected<std::vector<std::string>, RelayError> phone_poll(const std::string& sid, const std::string& key,
                                                                   int64_t wait_ms);
    // The phone hands over a file; the desktop is told with a "file" message and fetches it.
    std::expected<std::string, RelayError> add_file(const std::string& sid, const std::string& key,
                                                    const std::string& name, const std::string& bytes);
    std::expected<RelayFile, RelayError> file(const std::string& sid, const std::string& key, const std::string& id);

    size_t session_count();
    // Drops expired sessions (their waiters wake and see the session gone).
    void sweep();
    // Wakes every waiter for shutdown.
    void close();

private:
    struct Waiters {
        std::condition_variable cv;
        size_t count = 0;
        uint64_t generation = 0;  // moves on every wake-up, so none is missed between look and wait
    };

    std::expected<void, RelayError> check(const std::string& sid, const std::string& key);
    void remove_session(const std::string& sid);  // inside or outside a transaction
    std::expected<void, std::string> enqueue(const std::string& sid, bool to_desktop, const std::string& msg);
    std::vector<std::string> take(const std::string& sid, bool to_desktop);
    std::expected<std::vector<std::string>, RelayError> wait(const std::string& sid, const std::string& key,
                                                             bool to_desktop, int64_t wait_ms);
    // Wakes this instance's polls on (sid, side); `others` tells the other instances too.
    void wake(const std::string& sid, bool to_desktop, bool others);
    void wake_all();
    void on_notice(const std::string& payload);

    Db& m_db;
    Clock m_clock;
    RelayLimits m_limits;
    std::filesystem::path m_file_dir;
    std::chrono::milliseconds m_recheck;
    std::mutex m_mutex;                                  // guards what follows
    std::unordered_map<std::string, Waiters> m_waiters;  // by side and session
    size_t m_held = 0;
    bool m_closed = false;
    std::unique_ptr<DbListener> m_listener;
};

bool valid_relay_id(const std::string& sid);

}  // namespace qvc
