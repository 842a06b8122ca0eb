#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/json.h"

struct sqlite3;
struct sqlite3_stmt;

// A thin owner of one SQLite connection and its statements: errors come back as values
// carrying SQLite's own message, never as exceptions.
namespace qv::history {

using Status = std::expected<void, std::string>;

class Stmt {
public:
    Stmt() = default;
    Stmt(Stmt&& other) noexcept : m_stmt(other.m_stmt) { other.m_stmt = nullptr; }
    Stmt& operator=(Stmt&& other) noexcept;
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    ~Stmt();

    Stmt& bind(int index, std::string_view text);
    Stmt& bind(int index, int64_t value);
    Stmt& bind(int index, double value);
    Stmt& bind_null(int index);
    // True while there is a row; an error ends the steps and is kept for `error()`.
    bool step();
    // Runs a statement that answers no rows.
    Status run();
    void reset();

    std::string text(int column) const;
    int64_t integer(int column) const;
    double real(int column) const;
    bool is_null(int column) const;

    const std::optional<std::string>& error() const { return m_error; }

private:
    friend class Db;
    explicit Stmt(sqlite3_stmt* stmt) : m_stmt(stmt) {}
    sqlite3_stmt* m_stmt = nullptr;
    std::optional<std::string> m_error;
};

class Db {
public:
    static std::expected<Db, std::string> open(const std::filesystem::path& file);
    Db(Db&& other) noexcept : m_db(other.m_db) { other.m_db = nullptr; }
    Db& operator=(Db&& other) noexcept;
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    ~Db();

    Status exec(const char* sql);
    std::expected<Stmt, std::string> prepare(std::string_view sql);
    std::string last_error() const;
    int64_t changes() const;

private:
    explicit Db(sqlite3* db) : m_db(db) {}
    sqlite3* m_db = nullptr;
};

// Runs `body` inside one transaction: committed when it succeeds, rolled back otherwise.
template <typename F>
auto in_transaction(Db& db, F&& body) -> decltype(body()) {
    if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
    auto out = body();
    if (!out) {
        (void)db.exec("ROLLBACK");
        return out;
    }
    if (auto done = db.exec("COMMIT"); !done) {
        (void)db.exec("ROLLBACK");
        return std::unexpected(done.error());
    }
    return out;
}

}  // namespace qv::history
