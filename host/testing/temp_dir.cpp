#include "testing/temp_dir.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

namespace qv::test {

namespace fs = std::filesystem;

TempDir::TempDir(const fs::path& under) {
    // create_directory answers false for a name already there, so a folder of another
    // test is never shared; a random name makes such a clash rare to begin with.
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "qv-test-%08x", unsigned(random()));
        auto candidate = under / name;
        if (fs::create_directory(candidate)) {
            fs::permissions(candidate, fs::perms::owner_all);  // as private as mkdtemp made it
            m_path = candidate;
            return;
        }
    }
    throw std::system_error(std::make_error_code(std::errc::file_exists), "no free test folder in " + under.string());
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

fs::path TempDir::put(const fs::path& rel, std::string_view content) const {
    auto file = m_path / rel;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(content.data(), std::streamsize(content.size()));
    return file;
}

}  // namespace qv::test
