#pragma once
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "bridge/json.h"

namespace qv {

// Splits at line feeds, dropping a carriage return before one; a final line feed adds no
// empty line, empty lines inside stay.
std::vector<std::string_view> split_lines(std::string_view text);

// The last `max_lines` lines of a line file as a list of strings; a file that does not
// exist is an empty list, and a line that is not UTF-8 is left out.
Result load_lines(const std::filesystem::path& file, uint64_t max_lines);

// Creates the file's folder and appends `line` plus a line feed in one write, on a line
// of its own even when the file's last line was cut short.
Result append_line(const std::filesystem::path& file, std::string_view line);

}  // namespace qv
