#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "platform/error.h"

namespace qv::platform {


// The text in a picture file (Simplified Chinese and English), lines separated by "\n",
// trailing white space removed.
// Fails with NoData (no language data for Chinese and English), NotDecodable (no picture)
// or TooLarge (more pixels than is sensible to recognise).
Outcome<std::string> recognise_text(const std::filesystem::path& image);

}  // namespace qv::platform
