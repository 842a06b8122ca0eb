#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/json.h"

namespace qv {

// A fixed disk as the Page sees it (drives_list, and the working-root choice).
struct DiskRecord {
    std::string letter;
    double free_gb = 0;
    double total_gb = 0;
};

// The fixed local disks in the system's order; the error is the wire text.
std::expected<std::vector<DiskRecord>, std::string> query_fixed_disks();
Json disks_json(const std::vector<DiskRecord>& disks);

// The disk for the working root: the most free space above 2 GB, the later one on a tie.
std::optional<size_t> choose_disk(const std::vector<DiskRecord>& disks);

// Reads the "id|free|size" lines the Windows disk query prints.
std::vector<DiskRecord> parse_disk_lines(std::string_view output);

}  // namespace qv
