/*
 * Keeps one process-wide list of scheme handlers, and reshapes a preview answer into the response
 * type those handlers return.
 */
#include "webview/window_schemes.h"

#include "preview/preview.h"

namespace qv {
namespace {
std::vector<std::pair<std::string, SchemeHandler>>& registry() {
    // Built on first call, so even another file's static initializer can register a scheme.
    static std::vector<std::pair<std::string, SchemeHandler>> schemes;
    return schemes;
}
}  // namespace

void add_window_scheme(std::string scheme, SchemeHandler handler) {
    // Appends without a lookup: a scheme added twice stays listed twice, in call order.
    registry().emplace_back(std::move(scheme), std::move(handler));
}

const std::vector<std::pair<std::string, SchemeHandler>>& window_schemes() { return registry(); }

SchemeResponse preview_scheme_response(std::string_view path, std::string_view page_origin) {
    auto answer = preview::preview_respond(
        path, {.cors_origin = std::string(page_origin), .frame_ancestors = std::string(page_origin)});
    SchemeResponse res;
    res.status = answer.status;
    res.body = std::move(answer.body);
    res.content_type = "text/plain; charset=utf-8";
    for (auto& [name, value] : answer.headers) {
        // Content-Type has its own field, so it is kept out of the header list; without one, the
        // plain-text default above stands.
        if (name == "Content-Type")
            res.content_type = value;
        else
            res.headers.emplace_back(name, value);
    }
    // Every request reads the file afresh, so an edited page shows on reload.
    res.headers.emplace_back("Cache-Control", "no-store");
    return res;
}

}  // namespace qv
