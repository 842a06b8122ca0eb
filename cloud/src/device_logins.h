#pragma once
// Device codes waiting for a browser to approve them. The desktop invents the code; the
// service learns it at the first poll or page visit and forgets it 10 minutes later.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "clock.h"

namespace qvc {

class DeviceLogins {
 public:
  enum class State { Pending, Approved, Expired };

  explicit DeviceLogins(Clock clock, size_t max_codes = 10000) : m_clock(std::move(clock)), m_max(max_codes) {}

  static bool valid_code(const std::string& code);
  // Current state, registering a code seen for the first time.
  State touch(const std::string& code);
  bool approve(const std::string& code, int64_t user_id);
  // The approving account, once: later polls see the code as expired.
  std::optional<int64_t> take_approval(const std::string& code);

  static constexpr int64_t kLifetimeMs = 10 * 60 * 1000;

 private:
  struct Entry {
    int64_t first_seen = 0;
    std::optional<int64_t> user_id;
    bool consumed = false;
  };
  Entry* live_locked(const std::string& code, bool create);

  Clock m_clock;
  size_t m_max;
  std::mutex m_mutex;
  std::unordered_map<std::string, Entry> m_codes;
};

}  // namespace qvc
