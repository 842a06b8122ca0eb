#pragma once
#include <filesystem>
#include <string>

#include "bridge/json.h"

namespace qv {

// The Page's settings text, kept byte for byte in `dir`/settings.json.
Result load_settings(const std::filesystem::path& dir);
// Replaces settings.json through settings.json.tmp and a rename, so a reader never
// sees half a file and a failed save keeps the previous one.
Result save_settings(const std::filesystem::path& dir, const std::string& text);

}  // namespace qv
