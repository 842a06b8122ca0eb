#include "device_logins.h"

#include <regex>
#include <vector>

namespace qvc {

bool DeviceLogins::valid_code(const std::string& code) {
  static const std::regex pattern("^[A-Za-z0-9-]{8,64}$");
  return std::regex_match(code, pattern);
}

DeviceLogins::Entry* DeviceLogins::live_locked(const std::string& code, bool create) {
  int64_t now = m_clock();
  auto it = m_codes.find(code);
  if (it != m_codes.end()) return &it->second;
  if (!create) return nullptr;
  if (m_codes.size() >= m_max) {
    // Expired codes are kept (so they keep answering "expired") only while there is room.
    std::erase_if(m_codes, [&](auto& kv) { return now - kv.second.first_seen > 2 * kLifetimeMs; });
    if (m_codes.size() >= m_max) return nullptr;
  }
  return &m_codes.emplace(code, Entry{now, std::nullopt, false}).first->second;
}

DeviceLogins::State DeviceLogins::touch(const std::string& code) {
  if (!valid_code(code)) return State::Expired;
  std::lock_guard lock(m_mutex);
  Entry* e = live_locked(code, true);
  if (!e || e->consumed || m_clock() - e->first_seen > kLifetimeMs) return State::Expired;
  return e->user_id ? State::Approved : State::Pending;
}

bool DeviceLogins::approve(const std::string& code, int64_t user_id) {
  if (!valid_code(code)) return false;
  std::lock_guard lock(m_mutex);
  Entry* e = live_locked(code, true);
  if (!e || e->consumed || e->user_id || m_clock() - e->first_seen > kLifetimeMs) return false;
  e->user_id = user_id;
  return true;
}

std::optional<int64_t> DeviceLogins::take_approval(const std::string& code) {
  std::lock_guard lock(m_mutex);
  Entry* e = live_locked(code, false);
  if (!e || e->consumed || !e->user_id || m_clock() - e->first_seen > kLifetimeMs) return std::nullopt;
  e->consumed = true;
  return e->user_id;
}

}  // namespace qvc
