#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/json.h"

namespace qv::relay {

inline constexpr uint64_t kMaxPhoneFile = 26'214'400;

// A phone-chosen name made safe for any file system: characters that Windows refuses in
// names (and control characters) become "_", white space and dots are trimmed at both
// ends. nullopt when nothing usable or more than 180 bytes is left.
std::optional<std::string> clean_file_name(std::string_view name);

// Saves a file from the phone into the first folder that takes it, never over an
// existing file ("name (1).ext", "name (2).ext" ...). Answers the path written.
Result save_phone_file(std::string_view name, std::string_view content_b64,
                       const std::vector<std::filesystem::path>& folders);

// Downloads, Desktop and the app data folder, each with "Quvera-Remote" appended;
// folders the system cannot name are left out.
std::vector<std::filesystem::path> phone_file_folders();

}  // namespace qv::relay
