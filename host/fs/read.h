#pragma once
#include <cstdint>
#include <filesystem>

#include "bridge/json.h"

namespace qv {

inline constexpr uint64_t kBase64Cap = 20 * 1024 * 1024;

// The file's first `limit` bytes as text. Any limit is safe: memory follows the file.
Result read_text(const std::filesystem::path& file, uint64_t limit);
// The whole file in standard Base64, refused past 20 MiB.
Result read_base64(const std::filesystem::path& file);

}  // namespace qv
