/*
 * Keeps the recent failure times of each key under one mutex. Old times are dropped when a key is
 * looked at or the table is full, not by a timer.
 */
#include "rate_limit.h"

namespace qvc {

// Times are appended as they happen, so pruning stops at the first recent one; a time exactly
// m_window old is dropped.
void FailureLimiter::prune(std::deque<int64_t>& times, int64_t now) const {
  while (!times.empty() && now - times.front() >= m_window) times.pop_front();
}

bool FailureLimiter::blocked(const std::string& key) {
  std::lock_guard lock(m_mutex);
  auto it = m_failures.find(key);
  if (it == m_failures.end()) return false;
  prune(it->second, m_clock());
  if (it->second.empty()) {
    m_failures.erase(it);
    return false;
  }
  return static_cast<int>(it->second.size()) >= m_max;
}

void FailureLimiter::record_failure(const std::string& key) {
  std::lock_guard lock(m_mutex);
  int64_t now = m_clock();
  if (m_failures.size() >= m_max_keys && !m_failures.contains(key)) {
    // Keep the table bounded: forget keys whose failures have all aged out first.
    for (auto it = m_failures.begin(); it != m_failures.end();) {
      prune(it->second, now);
      it = it->second.empty() ? m_failures.erase(it) : std::next(it);
    }
    // When no key has aged out, an arbitrary one goes, and its failures are forgotten.
    if (m_failures.size() >= m_max_keys) m_failures.erase(m_failures.begin());
  }
  auto& times = m_failures[key];
  prune(times, now);
  // The newest m_max times are enough for blocked to decide.
  times.push_back(now);
  while (static_cast<int>(times.size()) > m_max) times.pop_front();
}

void FailureLimiter::clear(const std::string& key) {
  std::lock_guard lock(m_mutex);
  m_failures.erase(key);
}

}  // namespace qvc
