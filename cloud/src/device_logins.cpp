/*
 * Follows login codes from first sight through approval to a single pickup. m_codes holds the
 * entries, while m_order and the lists in m_by_source hold the same codes by arrival; each entry
 * keeps its iterators into both, and all three change together under m_mutex. Expiry and eviction
 * happen inside find_locked, as a side effect of the public calls.
 */
#include "device_logins.h"

#include <regex>

namespace qvc {

bool DeviceLogins::valid_code(const std::string& code) {
  static const std::regex pattern("^[A-Za-z0-9-]{8,64}$");
  return std::regex_match(code, pattern);
}

void DeviceLogins::erase_locked(const std::string& code) {
  auto it = m_codes.find(code);
  if (it == m_codes.end()) return;
  // `code` may refer to a string inside one of these lists, so it must not be read after this
  // point; the last erase goes by iterator.
  m_order.erase(it->second.in_order);
  auto src = m_by_source.find(it->second.source);
  if (src != m_by_source.end()) {
    src->second.erase(it->second.in_source);
    if (src->second.empty()) m_by_source.erase(src);
  }
  m_codes.erase(it);
}

DeviceLogins::Entry* DeviceLogins::find_locked(const std::string& code, const std::string& source, bool create) {
  // m_order runs by arrival, so the cleanup can stop at the first code young enough.
  int64_t now = m_clock();
  // Expired codes keep answering "expired" for another lifetime, then are forgotten.
  while (!m_order.empty() && now - m_codes.at(m_order.front()).first_seen > 2 * kLifetimeMs)
    erase_locked(m_order.front());
  auto it = m_codes.find(code);
  if (it != m_codes.end()) return &it->second;
  if (!create) return nullptr;
  // With the default of 16, a source's 17th code pushes out its first.
  if (auto src = m_by_source.find(source); src != m_by_source.end() && src->second.size() >= m_per_source)
    erase_locked(src->second.front());
  if (m_codes.size() >= m_max) erase_locked(m_order.front());
  auto [pos, _] = m_codes.emplace(code, Entry{now, std::nullopt, false, source, {}, {}});
  // Looked up after the evictions, which may have removed this source's list when it became empty.
  auto& mine = m_by_source[source];
  pos->second.in_order = m_order.insert(m_order.end(), code);
  pos->second.in_source = mine.insert(mine.end(), code);
  return &pos->second;
}

DeviceLogins::State DeviceLogins::touch(const std::string& code, const std::string& source) {
  if (!valid_code(code)) return State::Expired;
  std::lock_guard lock(m_mutex);
  Entry* e = find_locked(code, source, true);
  if (!live(*e, m_clock())) return State::Expired;
  return e->user_id ? State::Approved : State::Pending;
}

bool DeviceLogins::approve(const std::string& code, int64_t user_id, const std::string& source) {
  if (!valid_code(code)) return false;
  std::lock_guard lock(m_mutex);
  Entry* e = find_locked(code, source, true);
  if (!live(*e, m_clock()) || e->user_id) return false;
  e->user_id = user_id;
  return true;
}

std::optional<int64_t> DeviceLogins::take_approval(const std::string& code) {
  std::lock_guard lock(m_mutex);
  Entry* e = find_locked(code, {}, false);
  // A consumed entry stays in the table, so a later touch() finds it and answers Expired instead
  // of registering the code anew.
  if (!e || !live(*e, m_clock()) || !e->user_id) return std::nullopt;
  e->consumed = true;
  return e->user_id;
}

size_t DeviceLogins::size() {
  std::lock_guard lock(m_mutex);
  return m_codes.size();
}

}  // namespace qvc
