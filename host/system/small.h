#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "bridge/json.h"

namespace qv {

// "YYYY-MM-DDTHH:MM:SS.mmmZ" for milliseconds since 1970 (proleptic Gregorian, UTC).
std::string format_utc(uint64_t unix_ms);
Json system_time_record(uint64_t unix_ms, const char* tz);

// Appends one line to the debug log, emptying it first once it has grown too large.
void append_debug_log(const std::filesystem::path& file, const std::string& line);
inline constexpr uintmax_t kDebugLogLimit = 2'000'000;

}  // namespace qv
