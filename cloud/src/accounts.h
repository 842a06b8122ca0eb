#pragma once
// Accounts, their bearer tokens and avatars. Passwords are kept only as crypto_pwhash
// strings and tokens only as digests; the clear token exists once, in the answer that
// hands it out.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "clock.h"
#include "db.h"

namespace qvc {

struct User {
    int64_t id = 0;
    std::string email;
    std::string name;
    int64_t points = 0;
    int64_t avatar_ver = 0;
    std::string avatar_key;  // random, names the picture's address; "" without one
};

enum class TokenKind { Api, Web };

class Accounts {
public:
    Accounts(Db& db, Clock clock) : m_db(db), m_clock(std::move(clock)) {}

    std::expected<User, std::string> add_user(const std::string& email, const std::string& name,
                                              const std::string& password, int64_t points);
    // The user whose password matches; nullopt for an unknown e-mail or a wrong password,
    // taking about the same time either way.
    std::optional<User> check_password(const std::string& email, const std::string& password);

    std::expected<std::string, std::string> issue_token(int64_t user_id, TokenKind kind);
    std::optional<User> user_for_token(const std::string& token, TokenKind kind);

    std::optional<User> find_by_email(const std::string& email);
    std::optional<User> find_by_id(int64_t id);
    std::expected<void, std::string> set_points(int64_t user_id, int64_t points);

    // Stores a validated picture; answers the public path it is served under.
    std::expected<std::string, std::string> set_avatar(int64_t user_id, const std::string& mime,
                                                       const std::string& bytes);
    std::optional<std::pair<std::string, std::string>> avatar(const std::string& key);  // mime, bytes
    static std::string avatar_path(const User& user);                                   // "" when the user has none
    static std::string avatar_path(const std::string& key);

private:
    Db& m_db;
    Clock m_clock;
};

std::string normalize_email(const std::string& email);
bool plausible_email(const std::string& email);

}  // namespace qvc
