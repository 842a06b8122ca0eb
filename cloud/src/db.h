#pragma once
// One SQLite connection shared by all request threads. Every statement goes through
// bound parameters; callers never build SQL from outside input.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;

namespace qvc {

struct Blob {
  std::string bytes;
};

using DbValue = std::variant<std::nullptr_t, int64_t, double, std::string, Blob>;

struct DbRow {
  std::vector<DbValue> cols;
  int64_t i(size_t n) const;
  double d(size_t n) const;
  std::string s(size_t n) const;  // text or blob bytes; "" for null
  bool is_null(size_t n) const;
};

class Db {
 public:
  static std::expected<std::unique_ptr<Db>, std::string> open(const std::filesystem::path& file);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  std::expected<std::vector<DbRow>, std::string> query(std::string_view sql,
                                                       const std::vector<DbValue>& params = {});
  // Runs a statement; answers the number of rows it changed.
  std::expected<int64_t, std::string> exec(std::string_view sql,
                                           const std::vector<DbValue>& params = {});
  int64_t last_insert_id();

  // Runs fn inside BEGIN IMMEDIATE .. COMMIT; a false or error from fn rolls back.
  template <class F>
  std::expected<void, std::string> transaction(F&& fn) {
    std::lock_guard lock(m_mutex);
    if (auto r = exec("BEGIN IMMEDIATE"); !r) return std::unexpected(r.error());
    std::expected<void, std::string> result = fn();
    if (!result) {
      (void)exec("ROLLBACK");
      return result;
    }
    if (auto r = exec("COMMIT"); !r) {
      (void)exec("ROLLBACK");
      return std::unexpected(r.error());
    }
    return {};
  }

 private:
  explicit Db(sqlite3* db) : m_db(db) {}
  sqlite3* m_db;
  std::recursive_mutex m_mutex;
};

}  // namespace qvc
