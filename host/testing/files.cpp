/*
 * Small file helpers whose results tests can compare directly.
 */
#include "testing/files.h"

#include <fstream>
#include <iterator>

namespace qv::test {

namespace fs = std::filesystem;

std::string read_file(const fs::path& file) {
    // Binary mode keeps line endings as stored.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    // The set makes the listing order irrelevant; a missing folder throws.
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

}  // namespace qv::test
