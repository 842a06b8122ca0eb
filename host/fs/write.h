#pragma once
#include <filesystem>
#include <string_view>

#include "bridge/json.h"

namespace qv {

// Writes the text, creating missing parent folders first; no temporary file.
Result write_text(const std::filesystem::path& file, std::string_view content);
// Copies `src` onto `dst` (replaced when present), creating dst's parents; answers the
// number of bytes copied.
Result copy_to(const std::filesystem::path& src, const std::filesystem::path& dst);

}  // namespace qv
