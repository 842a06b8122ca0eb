/*
 * Stores users, their bearer tokens and their pictures in the database, and turns rows back into
 * User values. E-mails pass through one normalising step before they are written or looked up, so
 * spelling variants reach the same account. A password check yields a user, whose id issue_token
 * turns into a token; later requests present that token to user_for_token. Lookups answer nullopt
 * both for no match and for a database error, while the writing methods return the error text.
 */
#include "accounts.h"

#include <algorithm>

#include "crypto.h"

namespace qvc {

namespace {
// 180 days are 15,552,000,000 ms, more than 32 bits hold, so the product starts from a long long.
constexpr int64_t kApiTokenLifetimeMs = 180LL * 24 * 3600 * 1000;
constexpr int64_t kWebTokenLifetimeMs = 7LL * 24 * 3600 * 1000;
// The order matters: row_to_user reads these columns by position. The statements that spell the
// list out themselves must keep the same order.
constexpr const char* kUserColumns = "id, email, name, points, avatar_ver, avatar_key";

User row_to_user(const DbRow& r) { return User{r.i(0), r.s(1), r.s(2), r.i(3), r.i(4), r.s(5)}; }

// Hashed once, on first use, then reused. check_password verifies against it when there is no
// account, so that path also pays for a password verification.
std::string dummy_hash() {
    static const std::string hash = password_hash("quvera-cloud-timing-equaliser");
    return hash;
}
}  // namespace

std::string normalize_email(const std::string& email) {
    auto b = email.find_first_not_of(" \t\r\n");
    auto e = email.find_last_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    std::string out = email.substr(b, e - b + 1);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Checks the shape only: something on both sides of the first @, at most 254 bytes, and no blanks,
// quotes or angle brackets. "a@b" passes; "@b" and "a@" do not.
bool plausible_email(const std::string& email) {
    auto at = email.find('@');
    return email.size() <= 254 && at != std::string::npos && at > 0 && at + 1 < email.size() &&
           email.find_first_of(" \t\r\n<>\"") == std::string::npos;
}

// The cheap checks come before the costly hash. There is no look-up for an existing account first:
// the insert itself decides, so two calls at once cannot both create the same e-mail.
std::expected<User, std::string> Accounts::add_user(const std::string& email, const std::string& name,
                                                    const std::string& password, int64_t points) {
    std::string mail = normalize_email(email);
    if (!plausible_email(mail)) return std::unexpected("invalid e-mail address");
    if (name.empty() || name.size() > 64) return std::unexpected("name must be 1 to 64 bytes");
    if (password.size() < 8 || password.size() > 256) return std::unexpected("password must be 8 to 256 bytes");
    std::string hash = password_hash(password);
    // An empty string is how password_hash reports failure, and it must not be stored as a hash.
    if (hash.empty()) return std::unexpected("password hashing failed");
    auto rows = m_db.query(
        "INSERT INTO users (email, name, pwhash, points, created_at) VALUES (?, ?, ?, ?, ?) "
        "RETURNING id, email, name, points, avatar_ver, avatar_key",
        {mail, name, hash, points, m_clock()});
    if (!rows) {
        // A duplicate is recognised by the word UNIQUE in the error text, so the database layer
        // has to keep that word for this message to appear.
        if (rows.error().find("UNIQUE") != std::string::npos)
            return std::unexpected("an account with this e-mail already exists");
        return std::unexpected(rows.error());
    }
    return row_to_user(rows->at(0));
}

std::optional<User> Accounts::check_password(const std::string& email, const std::string& password) {
    auto rows = m_db.query("SELECT id, email, name, points, avatar_ver, avatar_key, pwhash FROM users WHERE email = ?",
                           {normalize_email(email)});
    if (!rows || rows->empty()) {
        (void)password_verify(dummy_hash(), password);
        return std::nullopt;
    }
    // pwhash is selected last, at index 6, which leaves positions 0 to 5 as row_to_user expects
    // them.
    if (!password_verify(rows->at(0).s(6), password)) return std::nullopt;
    return row_to_user(rows->at(0));
}

// Only the digest is written, so the returned string is the one chance to obtain the token.
std::expected<std::string, std::string> Accounts::issue_token(int64_t user_id, TokenKind kind) {
    std::string token = random_token(32);
    int64_t now = m_clock();
    int64_t life = kind == TokenKind::Api ? kApiTokenLifetimeMs : kWebTokenLifetimeMs;
    auto r =
        m_db.exec("INSERT INTO tokens (digest, user_id, kind, created_at, expires_at) VALUES (?, ?, ?, ?, ?)",
                  {token_digest(token), user_id, std::string(kind == TokenKind::Api ? "api" : "web"), now, now + life});
    // A token is handed out only once its row exists. The clean-up of expired rows that follows
    // may fail without harm to the result, since user_for_token checks the expiry itself.
    if (!r) return std::unexpected(r.error());
    (void)m_db.exec("DELETE FROM tokens WHERE expires_at < ?", {now});
    return token;
}

// The length limit comes before the digest, so oversized input costs no hashing. The kind is part
// of the match: a Web token is not found when Api is asked for. A token whose expiry equals the
// current time is already refused.
std::optional<User> Accounts::user_for_token(const std::string& token, TokenKind kind) {
    if (token.empty() || token.size() > 256) return std::nullopt;
    auto rows = m_db.query(
        "SELECT u.id, u.email, u.name, u.points, u.avatar_ver, u.avatar_key FROM tokens t JOIN users u ON u.id = "
        "t.user_id "
        "WHERE t.digest = ? AND t.kind = ? AND t.expires_at > ?",
        {token_digest(token), std::string(kind == TokenKind::Api ? "api" : "web"), m_clock()});
    if (!rows || rows->empty()) return std::nullopt;
    return row_to_user(rows->at(0));
}

std::optional<User> Accounts::find_by_email(const std::string& email) {
    auto rows =
        m_db.query(std::string("SELECT ") + kUserColumns + " FROM users WHERE email = ?", {normalize_email(email)});
    if (!rows || rows->empty()) return std::nullopt;
    return row_to_user(rows->at(0));
}

std::optional<User> Accounts::find_by_id(int64_t id) {
    auto rows = m_db.query(std::string("SELECT ") + kUserColumns + " FROM users WHERE id = ?", {id});
    if (!rows || rows->empty()) return std::nullopt;
    return row_to_user(rows->at(0));
}

// Negative points are stored as 0, so -5 becomes 0. An update that touches no row means the id is
// unknown.
std::expected<void, std::string> Accounts::set_points(int64_t user_id, int64_t points) {
    auto r = m_db.exec("UPDATE users SET points = ? WHERE id = ?", {std::max<int64_t>(points, 0), user_id});
    if (!r) return std::unexpected(r.error());
    if (*r == 0) return std::unexpected("no such account");
    return {};
}

// Each new picture gets a fresh random key, so its path changes: a copy cached under the old path
// is not mistaken for it, and the old key no longer finds anything. Picture, version and key
// change in one statement.
std::expected<std::string, std::string> Accounts::set_avatar(int64_t user_id, const std::string& mime,
                                                             const std::string& bytes) {
    auto rows = m_db.query(
        "UPDATE users SET avatar_mime = ?, avatar = ?, avatar_ver = avatar_ver + 1, avatar_key = ? WHERE id = ? "
        "RETURNING id, email, name, points, avatar_ver, avatar_key",
        {mime, Blob{bytes}, random_hex(16), user_id});
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) return std::unexpected("no such account");
    return avatar_path(row_to_user(rows->at(0)));
}

// The key alone selects the picture; no user id or token is asked for.
std::optional<std::pair<std::string, std::string>> Accounts::avatar(const std::string& key) {
    auto rows = m_db.query("SELECT avatar_mime, avatar FROM users WHERE avatar_key = ? AND avatar IS NOT NULL", {key});
    if (!rows || rows->empty()) return std::nullopt;
    return std::pair{rows->at(0).s(0), rows->at(0).s(1)};
}

std::string Accounts::avatar_path(const User& user) { return avatar_path(user.avatar_key); }

std::string Accounts::avatar_path(const std::string& key) {
    // Without a picture the path is empty, not a bare "/avatars/".
    if (key.empty()) return {};
    return "/avatars/" + key;
}

}  // namespace qvc
