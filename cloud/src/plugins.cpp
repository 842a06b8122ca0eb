/*
 * Keeps plugin submissions as database rows and shapes one for the market. Full records are read
 * through select(), whose fixed columns and owner join are completed by the caller's own condition
 * and order, so search(), all() and approved() fill a record alike. A row enters as pending
 * through insert() and changes through set_status(); the market lookups see approved rows only.
 * Database failures come back as error text, except in approved(), where they look like no match.
 */
#include "plugins.h"

#include "accounts.h"

namespace qvc {

namespace {
// LIKE treats % and _ as wildcards; a search for them must match them literally.
std::string like_pattern(const std::string& text) {
    // The backslash is escaped as well because the query names it as the escape character. "50%"
    // becomes "%50\%%": any text, a literal 50%, any text. An empty search gives "%%", which
    // matches any text.
    std::string out = "%";
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out + "%";
}
}  // namespace

// The where text is pasted into the statement, so it must be fixed SQL with a ? for each value,
// and the values go in params in the same order.
std::expected<std::vector<PluginRecord>, std::string> Plugins::select(const std::string& where,
                                                                      const std::vector<DbValue>& params) {
    // The column order must follow the fields of PluginRecord, which is filled by position below.
    // COALESCE turns a NULL cover type or avatar key into "", the form the rest of the class tests
    // for.
    auto rows = m_db.query(
        "SELECT p.id, p.title, p.intro, p.file_name, p.status, u.name, COALESCE(p.cover_mime, ''), p.file_size, "
        "p.downloads, p.created_at, u.id, COALESCE(u.avatar_key, '') FROM plugins p JOIN users u ON u.id = p.user_id " +
            where,
        params);
    if (!rows) return std::unexpected(rows.error());
    std::vector<PluginRecord> out;
    for (const auto& r : *rows)
        out.push_back(PluginRecord{r.s(0), r.s(1), r.s(2), r.s(3), r.s(4), r.s(5), r.s(6), r.i(7), r.i(8), r.i(9),
                                   r.i(10), r.s(11)});
    return out;
}

std::expected<std::vector<PluginRecord>, std::string> Plugins::search(const std::string& query, size_t limit) {
    std::string pattern = like_pattern(query);
    // PostgreSQL needs ILIKE to ignore case, where SQLite's LIKE already does so for ASCII
    // letters, so the database object supplies the word.
    const std::string like = m_db.ilike();
    return select("WHERE p.status = 'approved' AND (p.title " + like + " ? ESCAPE '\\' OR p.intro " + like +
                      " ? ESCAPE '\\' "
                      "OR u.name " +
                      like + " ? ESCAPE '\\') ORDER BY p.downloads DESC, p.created_at DESC LIMIT ?",
                  {pattern, pattern, pattern, static_cast<int64_t>(limit)});
}

std::expected<std::vector<PluginRecord>, std::string> Plugins::all() { return select("ORDER BY p.created_at", {}); }

std::expected<void, std::string> Plugins::set_status(const std::string& id, const std::string& status) {
    auto r = m_db.exec("UPDATE plugins SET status = ? WHERE id = ?", {status, id});
    if (!r) return std::unexpected(r.error());
    // exec() answers the number of rows changed; zero means the id matched nothing.
    if (*r == 0) return std::unexpected("no submission with id " + id);
    return {};
}

std::expected<int64_t, std::string> Plugins::pending_count(int64_t user_id) {
    auto rows = m_db.query("SELECT COUNT(*) FROM plugins WHERE user_id = ? AND status = 'pending'", {user_id});
    if (!rows) return std::unexpected(rows.error());
    return rows->at(0).i(0);
}

// The status, owner and creation time come from the statement and the arguments, not from rec. An
// empty cover type is stored as NULL, which select() reads back as "".
std::expected<void, std::string> Plugins::insert(const PluginRecord& rec, int64_t user_id, int64_t now) {
    auto r = m_db.exec(
        "INSERT INTO plugins (id, user_id, title, intro, file_name, file_size, cover_mime, status, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, 'pending', ?)",
        {rec.id, user_id, rec.title, rec.intro, rec.file_name, rec.file_size,
         rec.cover_mime.empty() ? DbValue(nullptr) : DbValue(rec.cover_mime), now});
    if (!r) return std::unexpected(r.error());
    return {};
}

std::optional<PluginRecord> Plugins::approved(const std::string& id) {
    auto rows = select("WHERE p.id = ? AND p.status = 'approved'", {id});
    if (!rows || rows->empty()) return std::nullopt;
    return rows->front();
}

Json Plugins::market_entry(const PluginRecord& rec) {
    Json entry{{"id", rec.id},
               {"title", rec.title},
               {"intro", rec.intro},
               {"file_name", rec.file_name},
               {"file_size", rec.file_size},
               {"publisher_name", rec.publisher},
               {"downloads", rec.downloads}};
    // The cover and avatar entries are left out when there is none, so a reader must test for the
    // key.
    if (!rec.cover_mime.empty()) entry["cover"] = "/plugins/" + rec.id + "/cover";
    if (!rec.publisher_avatar_key.empty()) entry["publisher_avatar"] = Accounts::avatar_path(rec.publisher_avatar_key);
    return entry;
}

}  // namespace qvc
