#include "fs/search.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <vector>
#include <string_view>

#include "platform/files.h"
#include "platform/text.h"
#include "storage/utf8.h"

namespace qv {
namespace {

constexpr int kMaxDepth = 7;
// Links can make a small tree look huge without looping (ten links to one large sibling); a
// search reads at most this many folders and for at most this long, then answers with what it
// found, so no call keeps a core busy after its caller gave up.
constexpr size_t kMaxFolders = 100'000;
constexpr auto kMaxTime = std::chrono::seconds(20);

bool skipped_folder(std::string_view name) {
    static constexpr std::array<std::string_view, 4> kSkipped = {".git", "dist", "target", "node_modules"};
    for (auto s : kSkipped)
        if (name == s) return true;
    return false;
}

bool is_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

class Search {
public:
    Search(const std::string& query, uint64_t limit, Json& out) : m_needle(lower(query)), m_limit(limit), m_out(out) {}

    void visit(const std::string& folder, int depth) {
        if (depth == kMaxDepth || full()) return;
        // A folder that is one of its own ancestors (a link to "." or ".." or further up) is a
        // loop: entering it would only find the same files again under longer names.
        std::error_code ec;
        auto real = std::filesystem::canonical(platform::utf8_path(folder), ec);
        if (ec || std::find(m_chain.begin(), m_chain.end(), real) != m_chain.end()) return;
        if (++m_folders > kMaxFolders || std::chrono::steady_clock::now() > m_deadline) {
            m_stopped = true;
            return;
        }
        m_chain.push_back(std::move(real));
        platform::scan_folder(folder, [&](std::string_view name, bool is_dir) {
            if (is_dir) {
                if (!skipped_folder(name)) visit(platform::join_path(folder, name), depth + 1);
            } else if (matches(name)) {
                m_out.push_back(utf8_lossy(platform::join_path(folder, name)));
            }
            return !full();
        });
        m_chain.pop_back();
    }

private:
    bool full() const { return m_stopped || m_out.size() >= m_limit; }

    bool matches(std::string_view name) {
        if (m_needle.empty()) return true;
        if (is_ascii(name)) {
            // The common case, without allocating: ASCII lower-casing is the Unicode one.
            m_name.assign(name);
            for (char& c : m_name)
                if (c >= 'A' && c <= 'Z') c = char(c + ('a' - 'A'));
            return m_name.find(m_needle) != std::string::npos;
        }
        return lower(std::string(name)).find(m_needle) != std::string::npos;
    }

    // Query and non-ASCII names share this conversion, so invalid bytes become U+FFFD on both
    // sides and can still match.
    static std::string lower(std::string text) { return platform::to_lower(utf8_lossy(std::move(text))); }

    std::string m_needle;
    uint64_t m_limit;
    Json& m_out;
    std::string m_name;                          // reused buffer for lower-cased names
    std::vector<std::filesystem::path> m_chain;  // the real paths of the folders being read
    size_t m_folders = 0;
    bool m_stopped = false;
    const std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::now() + kMaxTime;
};

}  // namespace

Json search_files(const std::string& dir, const std::string& query, uint64_t limit) {
    Json out = Json::array();
    Search(query, limit, out).visit(dir, 0);
    return out;
}

}  // namespace qv
