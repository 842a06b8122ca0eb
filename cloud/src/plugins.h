/*
 * Declares the record of a submission and the class that stores, finds and judges submissions. A
 * record goes in through insert(), is decided by set_status(), and is then found for the market by
 * search() and approved().
 */
#pragma once
// Plugin submissions and the market of approved ones. Packages and covers live in the
// data folder under plugins/<id>/; the database holds their records.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "db.h"
#include "http_util.h"

namespace qvc {

// select() in plugins.cpp fills this by position. Two swapped strings would still compile and put
// the wrong text in each field, so a change of order here needs the same change in its column
// list.
struct PluginRecord {
    std::string id, title, intro, file_name, status, publisher, cover_mime;
    int64_t file_size = 0, downloads = 0, created_at = 0, publisher_id = 0;
    std::string publisher_avatar_key;
};

class Plugins {
public:
    Plugins(Db& db, std::filesystem::path dir) : m_db(db), m_dir(std::move(dir)) {}

    std::expected<std::vector<PluginRecord>, std::string> search(const std::string& query, size_t limit);
    std::expected<std::vector<PluginRecord>, std::string> all();
    std::expected<void, std::string> set_status(const std::string& id, const std::string& status);
    std::expected<int64_t, std::string> pending_count(int64_t user_id);
    std::expected<void, std::string> insert(const PluginRecord& rec, int64_t user_id, int64_t now);
    std::optional<PluginRecord> approved(const std::string& id);

    // Builds the path only; nothing is created on disk.
    std::filesystem::path folder(const std::string& id) const { return m_dir / id; }
    static Json market_entry(const PluginRecord& rec);

private:
    std::expected<std::vector<PluginRecord>, std::string> select(const std::string& where,
                                                                 const std::vector<DbValue>& params);
    // Borrowed, so the Db must outlive this object.
    Db& m_db;
    std::filesystem::path m_dir;
};

}  // namespace qvc
