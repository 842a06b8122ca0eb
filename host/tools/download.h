#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/json.h"

namespace qv {
class App;
}

namespace qv::tools {

// The file name a download is saved under: the given name, or the URL's last path
// segment, made safe as one path component and at most 120 bytes; never empty.
std::string download_file_name(std::string_view url, const std::optional<std::string>& filename, uint64_t now_ms);

// Waits out the time between two progress reports; empty means sleeping for it.
using ProgressPause = std::function<void(std::chrono::milliseconds)>;

// Fetches an http(s) URL with the curl program into the working root's "downloads"
// folder, reporting the growing size as "download://progress" every two seconds.
Result download_file(App& app, const std::string& url, const std::optional<std::string>& filename,
                     ProgressPause pause = {});

}  // namespace qv::tools
