#include "preview/preview.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "platform/confined_file.h"
#include "platform/files.h"
#include "platform/text_decode.h"

namespace qv::preview {
namespace {

// Whole files are read per request; a cap keeps one huge file from exhausting memory.
constexpr size_t kMaxFileBytes = 256u << 20;

std::string random_hex() {
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// Folders the Page registered, by random token, oldest first. A token is the folder's own
// origin (its first host label): a page cannot name another folder without knowing its
// token, and the Page forgets a folder when its preview closes. Never saved.
class Roots {
public:
    std::string add(std::string root) {
        auto token = random_hex();
        std::lock_guard guard(m_lock);
        m_roots.emplace_back(token, std::move(root));
        while (m_roots.size() > kMaxRegisteredFolders) m_roots.pop_front();
        return token;
    }
    std::optional<std::string> find(std::string_view token) {
        std::lock_guard guard(m_lock);
        auto it = locate(token);
        if (it == m_roots.end()) return std::nullopt;
        return it->second;
    }
    bool drop(std::string_view token) {
        std::lock_guard guard(m_lock);
        auto it = locate(token);
        if (it == m_roots.end()) return false;
        m_roots.erase(it);
        return true;
    }

private:
    using List = std::list<std::pair<std::string, std::string>>;
    List::iterator locate(std::string_view token) {
        return std::find_if(m_roots.begin(), m_roots.end(), [&](const auto& r) { return r.first == token; });
    }
    std::mutex m_lock;
    List m_roots;
};

Roots& roots() {
    static Roots instance;
    return instance;
}

// Pages held in memory, oldest first. The ids are random and, like folder tokens, each is
// the page's own origin.
class HeldPages {
public:
    std::expected<std::string, std::string> put(std::string html) {
        if (html.size() > kMaxPageBytes)
            return std::unexpected("页面过大（" + std::to_string(html.size() >> 20) + " MB），预览上限 " +
                                   std::to_string(kMaxPageBytes >> 20) + " MB");
        auto id = random_hex();
        auto page = std::make_shared<const std::string>(std::move(html));
        std::lock_guard guard(m_lock);
        m_bytes += page->size();
        m_pages.emplace_back(id, std::move(page));
        while (m_pages.size() > kMaxHeldPages || m_bytes > kMaxHeldBytes) {
            m_bytes -= m_pages.front().second->size();
            m_pages.pop_front();
        }
        return id;
    }
    bool drop(std::string_view id) {
        std::lock_guard guard(m_lock);
        auto it = find(id);
        if (it == m_pages.end()) return false;
        m_bytes -= it->second->size();
        m_pages.erase(it);
        return true;
    }
    // Shared, so the lock is not held while the answer is built.
    std::shared_ptr<const std::string> get(std::string_view id) {
        std::lock_guard guard(m_lock);
        auto it = find(id);
        return it == m_pages.end() ? nullptr : it->second;
    }

private:
    using Pages = std::list<std::pair<std::string, std::shared_ptr<const std::string>>>;
    Pages::iterator find(std::string_view id) {
        return std::find_if(m_pages.begin(), m_pages.end(), [&](const auto& p) { return p.first == id; });
    }
    std::mutex m_lock;
    Pages m_pages;
    size_t m_bytes = 0;
};

HeldPages& held_pages() {
    static HeldPages instance;
    return instance;
}

// Generated pages run their own scripts and load what they like, but only the Page may frame them.
std::string page_policy(std::string_view frame_ancestors) {
    std::string policy = "default-src * data: blob: 'unsafe-inline' 'unsafe-eval'";
    // 'self': a page may frame the pages of its own folder.
    if (!frame_ancestors.empty()) policy.append("; frame-ancestors 'self' ").append(frame_ancestors);
    return policy;
}

// The tests read these headers by position: Content-Type, then the policy, then the CORS origin if
// there is one.
Response found(std::string body, std::string_view type, const Embedder& embedder) {
    Response out{200, {{"Content-Type", std::string(type)}}, std::move(body)};
    out.headers.emplace_back("Content-Security-Policy", page_policy(embedder.frame_ancestors));
    if (!embedder.cors_origin.empty()) out.headers.emplace_back("Access-Control-Allow-Origin", embedder.cors_origin);
    return out;
}

// The prefix of held pages' addresses; "~" is outside the tokens' alphabet.
constexpr std::string_view kHeldPrefix = "~/";
// Doubles as the file name given to content_type_for(), so its ".html" is what makes held pages go
// out as text/html.
constexpr std::string_view kHeldName = "/index.html";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%" + two hex digits is a byte; any other "%" is kept as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text. In "a%4" the "%" is at 1 and the size is 3, so 1 +
        // 2 < 3 fails and the "%" is copied as it is.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(char(hi * 16 + lo));
                // With the loop's own ++i this passes the whole escape. Decoded bytes are not
                // looked at again, so "%2541" becomes "%41" and not "A".
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Works on the text alone and must get the decoded form, or "%2F" and "%00" would pass unseen. It
// is stricter than a check by component: "a..b.html" is refused as well, and a ":" anywhere rules
// out drive letters.
bool may_leave_root(std::string_view rest) {
    return rest.find("..") != std::string_view::npos || rest.find(':') != std::string_view::npos ||
           rest.starts_with('/') || rest.starts_with('\\') || rest.find('\0') != std::string_view::npos;
}

Response not_found() { return Response{404, {}, "not found"}; }

}  // namespace

std::string_view content_type_for(std::string_view file_name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kTypes{{
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"json", "application/json; charset=utf-8"},
        {"txt", "text/plain; charset=utf-8"},
        {"md", "text/plain; charset=utf-8"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"svg", "image/svg+xml"},
        {"ico", "image/x-icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"mp3", "audio/mpeg"},
        {"mp4", "video/mp4"},
        {"webm", "video/webm"},
    }};
    auto sep = file_name.find_last_of("/\\");
    auto name = sep == std::string_view::npos ? file_name : file_name.substr(sep + 1);
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0) {
        std::string ext(name.substr(dot + 1));
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        for (const auto& [e, type] : kTypes)
            if (e == ext) return type;
    }
    return "application/octet-stream";
}

Response preview_respond(std::string_view target, const Embedder& embedder) {
    auto path = target.substr(0, target.find_first_of("?#"));
    while (path.starts_with('/')) path.remove_prefix(1);
    if (path.starts_with(kHeldPrefix)) {
        path.remove_prefix(kHeldPrefix.size());
        if (!path.ends_with(kHeldName)) return not_found();
        auto page = held_pages().get(path.substr(0, path.size() - kHeldName.size()));
        if (!page) return not_found();
        return found(*page, content_type_for(kHeldName), embedder);
    }
    auto slash = path.find('/');
    if (slash == std::string_view::npos) return not_found();
    auto token = path.substr(0, slash);
    auto rest = platform::utf8_lossy(percent_decode(path.substr(slash + 1)));
    auto root = roots().find(token);
    if (!root) {
        // A held page is reached on its own origin as well: "<id>.<preview host>/index.html".
        auto page = rest == kHeldName.substr(1) ? held_pages().get(token) : nullptr;
        if (!page) return not_found();
        return found(*page, content_type_for(kHeldName), embedder);
    }
    if (may_leave_root(rest)) return not_found();
    auto body = platform::read_file_beneath(*root, rest, kMaxFileBytes);
    if (!body) return not_found();
    return found(std::move(*body), content_type_for(rest), embedder);
}

std::expected<std::string, std::string> preview_page_put(std::string html) { return held_pages().put(std::move(html)); }

bool preview_page_drop(std::string_view id) { return held_pages().drop(id); }

bool preview_unregister(std::string_view token) { return roots().drop(token); }

std::optional<std::string> site_target(std::string_view host, std::string_view site_suffix, std::string_view target) {
    if (auto colon = host.rfind(':'); colon != std::string_view::npos) host = host.substr(0, colon);
    if (host.size() <= site_suffix.size() || !host.ends_with(site_suffix)) return std::nullopt;
    auto label = host.substr(0, host.size() - site_suffix.size());
    // Tokens and ids are lower-case hex; a browser may send the host in another case.
    if (label.size() != 32) return std::nullopt;
    std::string out = "/";
    for (char c : label) {
        char lower = c >= 'A' && c <= 'F' ? char(c - 'A' + 'a') : c;
        if (!((lower >= '0' && lower <= '9') || (lower >= 'a' && lower <= 'f'))) return std::nullopt;
        out.push_back(lower);
    }
    if (!target.starts_with('/')) out.push_back('/');
    out.append(target);
    return out;
}

std::expected<std::string, std::string> preview_register_parent(std::string_view file_path) {
    // The parent is the text before the last component; separators that end the path
    // do not count as a component.
    using platform::kPathSeparators;
    auto ends_in_separator = [](std::string_view p) {
        return kPathSeparators.find(p.back()) != std::string_view::npos;
    };
    auto path = file_path;
    while (path.size() > 1 && ends_in_separator(path)) path.remove_suffix(1);
    if (path.empty() || (path.size() == 1 && ends_in_separator(path))) return std::unexpected(std::string("no parent"));
    auto slash = path.find_last_of(kPathSeparators);
    std::string parent;
    if (slash != std::string_view::npos) {
        auto head = path.substr(0, slash);
        while (head.size() > 1 && ends_in_separator(head)) head.remove_suffix(1);
        // The top of a tree keeps its separator: "/" here, "C:\" on Windows.
        parent = head.empty() || head.ends_with(':') ? std::string(path.substr(0, slash + 1)) : std::string(head);
    }
    return roots().add(platform::utf8_lossy(parent));
}

}  // namespace qv::preview
