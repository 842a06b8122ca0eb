#pragma once
#include <filesystem>
#include <string>

#include "bridge/json.h"

namespace qv {

// The Page's settings text, kept byte for byte in `dir`/settings.json.
Result load_settings(const std::filesystem::path& dir);
// Replaces settings.json whole (a temporary file beside it, then a rename), so a reader
// never sees half a file, a failed or interrupted save keeps the previous one, and
// concurrent saves from several sessions all succeed.
Result save_settings(const std::filesystem::path& dir, const std::string& text);

}  // namespace qv
