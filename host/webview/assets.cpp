/*
 * Serves the compiled-in files by request path and supplies the content type and security policy
 * that go with a page. Lookups return views into the asset table's own bytes.
 */
#include "webview/assets.h"

#include <algorithm>

namespace qv {

std::optional<std::string_view> AssetStore::find(std::string_view request_path) const {
    // Cuts at whichever mark comes first, so "/app.js?v=2#top" is looked up as "/app.js", and a
    // bare "?x" becomes empty and falls through to the index page.
    auto cut = request_path.find_first_of("?#");
    if (cut != std::string_view::npos) request_path = request_path.substr(0, cut);
    if (request_path.empty() || request_path == "/") request_path = "/index.html";
    for (const auto& a : m_assets)
        if (request_path == a.path) return std::string_view(reinterpret_cast<const char*>(a.data), a.size);
    return std::nullopt;
}

std::string_view mime_type(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},
        {".gif", "image/gif"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".txt", "text/plain; charset=utf-8"},
    };
    // The match is case-sensitive and looks only at the end, so "a.PNG" or a path still carrying
    // its query gets the generic type.
    for (const auto& [ext, type] : types)
        if (path.ends_with(ext)) return type;
    return "application/octet-stream";
}

std::string_view page_csp() {
    // The pieces join into one string, so each directive but the last must keep its "; ".
    return "default-src 'self'; "
           "connect-src 'self' ipc: http://ipc.localhost https: http:; "
           "img-src 'self' https: data: blob:; "
           "style-src 'self' 'unsafe-inline'; "
           "font-src 'self' data:; "
           "media-src 'self' blob: data:; "
           "script-src 'self'; "
           "frame-src http: https: blob:";
}

}  // namespace qv
