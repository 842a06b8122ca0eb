#pragma once
// Device codes waiting for a browser to approve them. The desktop invents the code; the
// service learns it at the first poll or page visit and forgets it 10 minutes later.
// Anyone can make codes up, so the table is bounded per source address and in total, and a
// new code always finds room: one source only ever displaces its own oldest codes, and a full
// table gives up its oldest entry.
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "clock.h"

namespace qvc {

class DeviceLogins {
 public:
  enum class State { Pending, Approved, Expired };

  explicit DeviceLogins(Clock clock, size_t max_codes = 10000, size_t max_per_source = 16)
      : m_clock(std::move(clock)), m_max(max_codes), m_per_source(max_per_source) {}

  static bool valid_code(const std::string& code);
  // Current state, registering a code seen for the first time on behalf of `source`.
  State touch(const std::string& code, const std::string& source);
  bool approve(const std::string& code, int64_t user_id, const std::string& source);
  // The approving account, once: later polls see the code as expired.
  std::optional<int64_t> take_approval(const std::string& code);

  size_t size();

  static constexpr int64_t kLifetimeMs = 10 * 60 * 1000;

 private:
  struct Entry {
    int64_t first_seen = 0;
    std::optional<int64_t> user_id;
    bool consumed = false;
    std::string source;
    std::list<std::string>::iterator in_order, in_source;
  };
  Entry* find_locked(const std::string& code, const std::string& source, bool create);
  void erase_locked(const std::string& code);
  bool live(const Entry& e, int64_t now) const { return !e.consumed && now - e.first_seen <= kLifetimeMs; }

  Clock m_clock;
  size_t m_max, m_per_source;
  std::mutex m_mutex;
  std::unordered_map<std::string, Entry> m_codes;
  std::list<std::string> m_order;                                   // oldest first
  std::unordered_map<std::string, std::list<std::string>> m_by_source;  // oldest first
};

}  // namespace qvc
