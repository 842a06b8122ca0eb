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

class Relay {
 public:
  Relay(Clock clock, RelayLimits limits, std::filesystem::path file_dir);
  ~Relay();

  // A new session, or a heartbeat for a known one with the same key.
  std::expected<void, RelayError> register_session(const std::string& sid, const std::string& key,
                                                   const std::string& name, const std::string& ver,
                                                   const std::string& client = {});
  // Whether sid and key name a live session; checked before a large body is read.
  bool valid_session(const std::string& sid, const std::string& key);
  // Desktop side: messages from the phone, waiting up to wait_ms for the first one.
  std::expected<std::vector<std::string>, RelayError> desktop_poll(const std::string& sid,
                                                                   const std::string& key, int64_t wait_ms);
  std::expected<void, RelayError> desktop_push(const std::string& sid, const std::string& key,
                                               const std::vector<std::string>& msgs);
  // Phone side.
  std::expected<void, RelayError> phone_send(const std::string& sid, const std::string& key,
                                             const std::string& msg);
  std::expected<std::vector<std::string>, RelayError> phone_poll(const std::string& sid,
                                                                 const std::string& key, int64_t wait_ms);
  // The phone hands over a file; the desktop is told with a "file" message and fetches it.
  std::expected<std::string, RelayError> add_file(const std::string& sid, const std::string& key,
                                                  const std::string& name, const std::string& bytes);
  std::expected<RelayFile, RelayError> file(const std::string& sid, const std::string& key,
                                            const std::string& id);

  size_t session_count();
  // Drops expired sessions (their waiters wake and see the session gone).
  void sweep();
  // Wakes every waiter for shutdown.
  void close();

 private:
  struct Queue {
    std::deque<std::string> msgs;
    size_t bytes = 0;
    size_t waiters = 0;
    std::condition_variable cv;
  };
  struct Session {
    std::string key_digest;
    std::string name, ver, client;
    int64_t last_beat = 0;
    Queue to_desktop, to_phone;
    std::map<std::string, RelayFile> files;
    bool gone = false;
  };
  using SessionPtr = std::shared_ptr<Session>;

  // The live session for sid whose key matches; expired ones are removed on the way.
  SessionPtr find_locked(const std::string& sid, const std::string& key);
  void remove_locked(const std::string& sid);
  void enqueue_locked(Queue& q, std::string msg);
  std::expected<std::vector<std::string>, RelayError> wait_locked(std::unique_lock<std::mutex>& lock,
                                                                  const std::string& sid, const std::string& key,
                                                                  bool desktop, int64_t wait_ms);

  Clock m_clock;
  RelayLimits m_limits;
  std::filesystem::path m_file_dir;
  std::mutex m_mutex;
  std::unordered_map<std::string, SessionPtr> m_sessions;
  std::unordered_map<std::string, size_t> m_per_client;
  size_t m_held = 0;
  uint64_t m_file_bytes = 0;
  bool m_closed = false;
};

bool valid_relay_id(const std::string& sid);

}  // namespace qvc
