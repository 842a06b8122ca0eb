#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Serves files of registered folders to the preview frame. Transport-neutral: the
// desktop window (preview://localhost/...) and browser mode (http://preview.localhost:N/...)
// both hand the request target to preview_respond() and copy the answer out as it is.
namespace qv::preview {

struct Response {
    int status = 404;
    // Content-Type and, when asked for, Access-Control-Allow-Origin. Empty on 404.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // the file's bytes, or "not found"
};

// Answers one GET of the preview origin.
//   target: the request target's path, "/" + token + "/" + percent-encoded relative path;
//           anything from the first "?" or "#" on is ignored, so a raw target is fine.
//   allowed_origin: when not empty, sent back as Access-Control-Allow-Origin on a 200.
//           Pass the Page's own origin; never "*", or any web site the user visits could
//           read the registered folders through browser mode.
// Every refusal is the same 404 "not found", whatever the reason. Thread-safe; blocks
// only on reading the one file.
Response preview_respond(std::string_view target, std::string_view allowed_origin = {});

// Makes the folder holding `file_path` servable for the rest of the process's life.
// Fails with "no parent" for an empty path or a bare root.
std::expected<void, std::string> preview_register_parent(std::string_view file_path);

// The Content-Type sent for a file name (by its extension, any letter case).
std::string_view content_type_for(std::string_view file_name);

}  // namespace qv::preview
