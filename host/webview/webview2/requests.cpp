/*
 * Sorts the web view's request URIs into Page, preview site or network, and builds the answers for
 * the first two. route_request() matches hosts without regard to ASCII case and returns a path;
 * page_response() looks a path up among the embedded assets, and preview_response() hands one to
 * the preview code along with the Page's origin. No state is kept between calls.
 */
#include "webview/webview2/requests.h"

#include <algorithm>
#include <optional>

#include "preview/preview.h"

namespace qv {
namespace {

// The rest of `uri` after `origin` when `uri` is on that origin: "" or beginning with "/", "?" or "#".
std::optional<std::string_view> below(std::string_view uri, std::string_view origin) {
    // `origin` must already be lower case, because only the letters of `uri` are folded before
    // comparing.
    if (uri.size() < origin.size()) return std::nullopt;
    for (size_t i = 0; i < origin.size(); ++i) {
        char c = uri[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != origin[i]) return std::nullopt;
    }
    std::string_view rest = uri.substr(origin.size());
    if (!rest.empty() && rest[0] != '/' && rest[0] != '?' && rest[0] != '#') return std::nullopt;
    return rest;
}

}  // namespace

RoutedRequest route_request(std::string_view uri) {
    RoutedRequest out;
    std::optional<std::string_view> rest;
    if ((rest = below(uri, kWindowPageOrigin))) {
        out.to = RoutedRequest::To::Page;
        out.path = rest->empty() || rest->front() != '/' ? "/" + std::string(*rest) : std::string(*rest);
        return out;
    }
    // Preview sites: "http://TOKEN.preview.localhost/..."; the bare preview host serves nothing.
    constexpr std::string_view scheme = "http://";
    if (uri.size() <= scheme.size() || !below(uri.substr(0, scheme.size()), scheme)) return out;
    auto after = uri.substr(scheme.size());
    auto end = std::min(after.find_first_of("/?#"), after.size());
    std::string host(after.substr(0, end));
    for (auto& c : host)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    constexpr std::string_view suffix = ".preview.localhost";
    auto bare = kWindowPreviewOrigin.substr(scheme.size());
    // The strict size test turns away ".preview.localhost", which has nothing before the suffix.
    if (host != bare && !(host.size() > suffix.size() && host.ends_with(suffix))) return out;
    out.to = RoutedRequest::To::Preview;
    auto target = after.substr(end);
    std::string path = target.empty() || target.front() != '/' ? "/" + std::string(target) : std::string(target);
    // `to` is already Preview, so a host that names no site gets an empty path and does not fall
    // through to the network.
    out.path = preview::site_target(host, suffix, path).value_or("");
    return out;
}

SchemeResponse preview_response(std::string_view path) { return preview_scheme_response(path, kWindowPageOrigin); }

SchemeResponse page_response(const AssetStore& assets, std::string_view path) {
    SchemeResponse res;
    auto end = path.find_first_of("?#");
    std::string_view bare = path.substr(0, end);
    if (bare.empty()) bare = "/";
    auto refuse = [&] {
        res.status = 404;
        res.content_type = "text/plain; charset=utf-8";
        res.body = "asset not found";
        return res;
    };
    // Set before the first refuse(), so the 404 answers carry the policy too.
    res.headers = {{"Content-Security-Policy", std::string(page_csp())}, {"X-Content-Type-Options", "nosniff"}};
    if (bare == "/__quvera/shell.js") {
        // The shell object is injected before the Page runs; this file only keeps the script
        // tag that browser mode needs from failing here.
        res.content_type = "text/javascript; charset=utf-8";
        res.body = "/* shell injected by the Host */\n";
        return res;
    }
    // This has to come before the lookup, since the store can hold files under this prefix.
    if (bare.starts_with("/__quvera/")) return refuse();
    auto asset = assets.find(bare);
    if (!asset) return refuse();
    res.content_type = std::string(mime_type(bare == "/" ? "/index.html" : bare));
    res.body = std::string(*asset);
    return res;
}

}  // namespace qv
