#pragma once
// Counts failures per key (an account, an address) in a sliding window; a key with too
// many recent failures is refused until the window has moved past them.
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include "clock.h"

namespace qvc {

class FailureLimiter {
 public:
  FailureLimiter(Clock clock, int max_failures, int64_t window_ms, size_t max_keys = 20000)
      : m_clock(std::move(clock)), m_max(max_failures), m_window(window_ms), m_max_keys(max_keys) {}

  bool blocked(const std::string& key);
  void record_failure(const std::string& key);
  void clear(const std::string& key);

 private:
  void prune(std::deque<int64_t>& times, int64_t now) const;
  Clock m_clock;
  int m_max;
  int64_t m_window;
  size_t m_max_keys;
  std::mutex m_mutex;
  std::unordered_map<std::string, std::deque<int64_t>> m_failures;
};

}  // namespace qvc
