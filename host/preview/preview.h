#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Serves files of registered folders to the preview frame. Every registered folder and every
// held page is a site of its own, reached on an origin whose first host label is its random
// token: preview://TOKEN.localhost/... in the desktop window, http://TOKEN.preview.localhost:N/...
// in browser mode. The shells turn such a request into a target with site_target() and copy
// preview_respond()'s answer out as it is; the bare preview host serves nothing.
namespace qv::preview {

struct Response {
    int status = 404;
    // Content-Type and, when asked for, Access-Control-Allow-Origin. Empty on 404.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // the file's bytes, or "not found"
};

// Who shows preview pages: the Page. Its origin may read them (CORS) and is the only one
// that may frame them.
struct Embedder {
    // Sent back as Access-Control-Allow-Origin on a 200 when not empty. Pass the Page's own
    // origin; never "*", or any web site the user visits could read the registered folders
    // through browser mode.
    std::string cors_origin;
    // Sources of the pages' frame-ancestors; empty leaves framing to the browser's default.
    std::string frame_ancestors;
};

// Answers one GET of the preview origin.
//   target: "/" + token + "/" + percent-encoded relative path, or "/" + id + "/index.html" (or
//           "/~/" + id + "/index.html") for a page held in memory; anything from the first
//           "?" or "#" on is ignored, so a raw target is fine.
// A 200 carries the pages' own policy: their scripts, inline ones included, run, whatever
// the Page's policy says. Every refusal is the same 404 "not found", whatever the reason.
// Thread-safe; blocks only on reading the one file.
Response preview_respond(std::string_view target, const Embedder& embedder = {});

// Makes the folder holding `file_path` servable under a new random token, which it answers,
// until preview_unregister(token); the oldest registrations go beyond kMaxRegisteredFolders.
// Fails with "no parent" for an empty path or a bare root.
std::expected<std::string, std::string> preview_register_parent(std::string_view file_path);
// Whether the token was still registered.
bool preview_unregister(std::string_view token);

// The target preview_respond() takes for a request to `host` ("TOKEN" + site_suffix, with or
// without a port) and `target`; nullopt when the host is not a site's.
std::optional<std::string> site_target(std::string_view host, std::string_view site_suffix, std::string_view target);

// Holds a page that exists only in the Page's memory (a code box, a pasted or dropped
// document) until preview_page_drop(); answers its id. The newest pages are kept within a
// bounded count and size: the oldest go first. Fails for a page over the size limit.
std::expected<std::string, std::string> preview_page_put(std::string html);
// Whether the page was still held.
bool preview_page_drop(std::string_view id);

// Bounds of the pages held in memory.
inline constexpr size_t kMaxPageBytes = 16u << 20;
inline constexpr size_t kMaxHeldPages = 64;
inline constexpr size_t kMaxHeldBytes = 64u << 20;
inline constexpr size_t kMaxRegisteredFolders = 64;

// The Content-Type sent for a file name (by its extension, any letter case).
std::string_view content_type_for(std::string_view file_name);

}  // namespace qv::preview
