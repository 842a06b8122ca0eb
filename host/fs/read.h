#pragma once
#include <cstdint>
#include <filesystem>

#include "bridge/json.h"

namespace qv {

inline constexpr uint64_t kBase64Cap = 20 * 1024 * 1024;

// The most one text read hands back, whatever limit is asked for. Well above the Page's
// largest reads (about 10 MB), and small enough that a file without an end (/dev/zero, a
// pipe that keeps writing) cannot grow the Host's memory until it fails.
inline constexpr uint64_t kTextReadCap = 64 * 1024 * 1024;

// The file's first `limit` bytes (at most kTextReadCap) as text. Memory follows what is
// read, never the limit asked for.
Result read_text(const std::filesystem::path& file, uint64_t limit);
// The whole file in standard Base64, refused past 20 MiB.
Result read_base64(const std::filesystem::path& file);

}  // namespace qv
