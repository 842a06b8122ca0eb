#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

class App;

// A response to one request of an extra URL scheme of the desktop window.
struct SchemeResponse {
    int status = 200;
    std::string content_type = "application/octet-stream";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Answers "<scheme>://localhost/<path>" requests; runs on the task runtime, never on the
// UI thread, so it may read files.
using SchemeHandler = std::function<SchemeResponse(App& app, const std::string& uri)>;

// Extra schemes the desktop window serves besides the Page's own (the preview pages
// register "preview" here). Register before launch(); the window reads the list once.
void add_window_scheme(std::string scheme, SchemeHandler handler);
const std::vector<std::pair<std::string, SchemeHandler>>& window_schemes();

// A window's answer to one preview request (`path` below the preview origin): the Page at
// `page_origin` is the only one that may read the page or frame it.
SchemeResponse preview_scheme_response(std::string_view path, std::string_view page_origin);

}  // namespace qv
