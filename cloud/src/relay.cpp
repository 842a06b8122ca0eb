#include "relay.h"

#include <algorithm>
#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "crypto.h"

namespace qvc {

bool valid_relay_id(const std::string& sid) {
  static const std::regex pattern("^[A-Za-z0-9_-]{8,128}$");
  return std::regex_match(sid, pattern);
}

namespace {
bool valid_key(const std::string& key) { return key.size() >= 8 && key.size() <= 256; }

// A permission request holds up a task on the desktop until the phone (or the desktop) answers
// it; progress messages can go, a later one says as much.
bool awaits_answer(const std::string& msg) {
  if (msg.find("\"approval\"") == std::string::npos) return false;
  auto parsed = nlohmann::json::parse(msg, nullptr, false);
  return parsed.is_object() && parsed.value("type", "") == "approval";
}

// How far into the queue a full queue looks for something it may drop.
constexpr size_t kEvictionScan = 32;
}  // namespace

Relay::Relay(Clock clock, RelayLimits limits, std::filesystem::path file_dir)
    : m_clock(std::move(clock)), m_limits(limits), m_file_dir(std::move(file_dir)) {
  std::error_code ec;
  std::filesystem::remove_all(m_file_dir, ec);  // files of sessions from an earlier run
}

Relay::~Relay() { close(); }

Relay::SessionPtr Relay::find_locked(const std::string& sid, const std::string& key) {
  auto it = m_sessions.find(sid);
  if (it == m_sessions.end()) return nullptr;
  if (m_clock() - it->second->last_beat > m_limits.session_ttl_ms) {
    remove_locked(sid);
    return nullptr;
  }
  if (!constant_time_equal(it->second->key_digest, raw_digest(key))) return nullptr;
  return it->second;
}

void Relay::remove_locked(const std::string& sid) {
  auto it = m_sessions.find(sid);
  if (it == m_sessions.end()) return;
  SessionPtr s = it->second;
  s->gone = true;
  for (auto& [id, f] : s->files) m_file_bytes -= f.size;
  std::error_code ec;
  if (!s->files.empty()) std::filesystem::remove_all(m_file_dir / sid, ec);
  s->to_desktop.cv.notify_all();
  s->to_phone.cv.notify_all();
  if (auto c = m_per_client.find(s->client); c != m_per_client.end() && --c->second == 0) m_per_client.erase(c);
  m_sessions.erase(it);
}

bool Relay::valid_session(const std::string& sid, const std::string& key) {
  std::lock_guard lock(m_mutex);
  return find_locked(sid, key) != nullptr;
}

std::expected<void, RelayError> Relay::register_session(const std::string& sid, const std::string& key,
                                                        const std::string& name, const std::string& ver,
                                                        const std::string& client) {
  if (!valid_relay_id(sid) || !valid_key(key)) return std::unexpected(RelayError::Invalid);
  std::lock_guard lock(m_mutex);
  auto it = m_sessions.find(sid);
  if (it != m_sessions.end() && m_clock() - it->second->last_beat > m_limits.session_ttl_ms) {
    remove_locked(sid);
    it = m_sessions.end();
  }
  if (it != m_sessions.end()) {
    if (!constant_time_equal(it->second->key_digest, raw_digest(key))) return std::unexpected(RelayError::BadKey);
    it->second->last_beat = m_clock();
    it->second->name = name.substr(0, 128);
    it->second->ver = ver.substr(0, 32);
    return {};
  }
  auto full = [&] {
    auto c = m_per_client.find(client);
    return m_sessions.size() >= m_limits.max_sessions ||
           (c != m_per_client.end() && c->second >= m_limits.sessions_per_client);
  };
  if (full()) {
    std::vector<std::string> expired;
    for (auto& [id, s] : m_sessions)
      if (m_clock() - s->last_beat > m_limits.session_ttl_ms) expired.push_back(id);
    for (auto& id : expired) remove_locked(id);
    if (full()) return std::unexpected(RelayError::Busy);
  }
  auto s = std::make_shared<Session>();
  s->client = client;
  ++m_per_client[client];
  s->key_digest = raw_digest(key);
  s->name = name.substr(0, 128);
  s->ver = ver.substr(0, 32);
  s->last_beat = m_clock();
  m_sessions.emplace(sid, std::move(s));
  return {};
}

void Relay::enqueue_locked(Queue& q, std::string msg) {
  // A side that stops reading must not grow memory: the oldest messages give way, so the
  // newest state (the final answer) is what a late reader still sees. Unanswered permission
  // requests are passed over while others can go.
  q.bytes += msg.size();
  q.msgs.push_back(std::move(msg));
  while (q.msgs.size() > m_limits.queue_max_messages || q.bytes > m_limits.queue_max_bytes) {
    auto scan_end = q.msgs.begin() + static_cast<std::ptrdiff_t>(std::min(q.msgs.size() - 1, kEvictionScan));
    auto victim = std::find_if_not(q.msgs.begin(), scan_end, awaits_answer);
    if (victim == scan_end) victim = q.msgs.begin();
    q.bytes -= victim->size();
    q.msgs.erase(victim);
  }
  q.cv.notify_all();
}

std::expected<std::vector<std::string>, RelayError> Relay::wait_locked(std::unique_lock<std::mutex>& lock,
                                                                       const std::string& sid,
                                                                       const std::string& key, bool desktop,
                                                                       int64_t wait_ms) {
  SessionPtr s = find_locked(sid, key);
  if (!s) return std::unexpected(RelayError::BadKey);
  Queue& q = desktop ? s->to_desktop : s->to_phone;
  wait_ms = std::clamp<int64_t>(wait_ms, 0, m_limits.max_wait_ms);
  if (q.msgs.empty() && wait_ms > 0) {
    // More polls than a client needs, or than the pool can spare, are answered at once.
    if (q.waiters >= m_limits.waiters_per_side || m_held >= m_limits.max_held_polls)
      return std::unexpected(RelayError::Busy);
    ++q.waiters;
    ++m_held;
    q.cv.wait_for(lock, std::chrono::milliseconds(wait_ms),
                  [&] { return !q.msgs.empty() || s->gone || m_closed; });
    --q.waiters;
    --m_held;
  }
  if (s->gone) return std::unexpected(RelayError::BadKey);
  if (m_closed && q.msgs.empty()) return std::unexpected(RelayError::Closing);
  std::vector<std::string> out;
  while (!q.msgs.empty() && out.size() < m_limits.poll_batch) {
    q.bytes -= q.msgs.front().size();
    out.push_back(std::move(q.msgs.front()));
    q.msgs.pop_front();
  }
  return out;
}

std::expected<std::vector<std::string>, RelayError> Relay::desktop_poll(const std::string& sid,
                                                                        const std::string& key, int64_t wait_ms) {
  std::unique_lock lock(m_mutex);
  return wait_locked(lock, sid, key, true, wait_ms);
}

std::expected<std::vector<std::string>, RelayError> Relay::phone_poll(const std::string& sid,
                                                                      const std::string& key, int64_t wait_ms) {
  std::unique_lock lock(m_mutex);
  return wait_locked(lock, sid, key, false, wait_ms);
}

std::expected<void, RelayError> Relay::desktop_push(const std::string& sid, const std::string& key,
                                                    const std::vector<std::string>& msgs) {
  for (const auto& m : msgs)
    if (m.size() > m_limits.message_max_bytes) return std::unexpected(RelayError::TooLarge);
  std::lock_guard lock(m_mutex);
  SessionPtr s = find_locked(sid, key);
  if (!s) return std::unexpected(RelayError::BadKey);
  for (const auto& m : msgs) enqueue_locked(s->to_phone, m);
  return {};
}

std::expected<void, RelayError> Relay::phone_send(const std::string& sid, const std::string& key,
                                                  const std::string& msg) {
  if (msg.size() > m_limits.message_max_bytes) return std::unexpected(RelayError::TooLarge);
  std::lock_guard lock(m_mutex);
  SessionPtr s = find_locked(sid, key);
  if (!s) return std::unexpected(RelayError::BadKey);
  enqueue_locked(s->to_desktop, msg);
  return {};
}

std::expected<std::string, RelayError> Relay::add_file(const std::string& sid, const std::string& key,
                                                       const std::string& name, const std::string& bytes) {
  if (bytes.size() > m_limits.file_max_bytes) return std::unexpected(RelayError::TooLarge);
  std::string id = random_hex(12);
  std::filesystem::path path = m_file_dir / sid / id;
  {
    std::lock_guard lock(m_mutex);
    SessionPtr s = find_locked(sid, key);
    if (!s) return std::unexpected(RelayError::BadKey);
    if (s->files.size() >= m_limits.files_per_session || m_file_bytes + bytes.size() > m_limits.files_total_bytes)
      return std::unexpected(RelayError::Busy);
    m_file_bytes += bytes.size();  // reserved now, written below without holding the lock
    s->files.emplace(id, RelayFile{name, path, 0});
  }
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bool written = static_cast<bool>(out.flush());
  out.close();
  std::lock_guard lock(m_mutex);
  auto it = m_sessions.find(sid);
  if (it == m_sessions.end() || !it->second->files.contains(id)) {
    std::filesystem::remove(path, ec);  // the session ended meanwhile
    return std::unexpected(RelayError::BadKey);
  }
  if (!written) {
    m_file_bytes -= bytes.size();
    it->second->files.erase(id);
    std::filesystem::remove(path, ec);
    return std::unexpected(RelayError::Busy);
  }
  it->second->files[id].size = bytes.size();
  it->second->files[id].ready = true;
  nlohmann::json note{{"type", "file"}, {"id", id}, {"name", name}, {"size", bytes.size()}};
  enqueue_locked(it->second->to_desktop, note.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return id;
}

std::expected<RelayFile, RelayError> Relay::file(const std::string& sid, const std::string& key,
                                                 const std::string& id) {
  std::lock_guard lock(m_mutex);
  SessionPtr s = find_locked(sid, key);
  if (!s) return std::unexpected(RelayError::BadKey);
  auto it = s->files.find(id);
  if (it == s->files.end() || !it->second.ready)
    return std::unexpected(RelayError::Invalid);
  return it->second;
}

size_t Relay::session_count() {
  std::lock_guard lock(m_mutex);
  return m_sessions.size();
}

void Relay::sweep() {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> expired;
  for (auto& [id, s] : m_sessions)
    if (m_clock() - s->last_beat > m_limits.session_ttl_ms) expired.push_back(id);
  for (auto& id : expired) remove_locked(id);
}

void Relay::close() {
  std::lock_guard lock(m_mutex);
  m_closed = true;
  for (auto& [id, s] : m_sessions) {
    s->to_desktop.cv.notify_all();
    s->to_phone.cv.notify_all();
  }
}

}  // namespace qvc
