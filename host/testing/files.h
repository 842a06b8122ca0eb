#pragma once
#include <filesystem>
#include <set>
#include <string>

namespace qv::test {

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& file);

// The names directly inside a folder.
std::set<std::string> names_in(const std::filesystem::path& dir);

}  // namespace qv::test
