#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace qv::platform {

// One fixed local disk: how the system names it (a mount point here) and its space.
struct FixedDisk {
    std::string letter;
    uint64_t free_bytes = 0;  // available to this user
    uint64_t total_bytes = 0;
};

// The mounted local disk file systems, one per device, in mount order.
Outcome<std::vector<FixedDisk>> fixed_disks();

// Where the working root goes on the chosen disk, or nullopt when that disk offers no
// usable place (the caller then falls back to the profile folder).
std::optional<std::filesystem::path> root_on_disk(const std::string& letter);

// The user's profile folder, when the system names one.
std::optional<std::filesystem::path> profile_folder();

}  // namespace qv::platform
