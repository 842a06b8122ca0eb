#include "testing/temp_dir.h"

#include "platform/program.h"

#include <fstream>
#include <string>
#include <system_error>

namespace qv::test {

namespace fs = std::filesystem;

TempDir::TempDir(const fs::path& under) {
    auto made = platform::make_unique_folder(under, "qv-test-");
    if (!made)
        throw std::system_error(made.error().code, std::system_category(), "make_unique_folder " + under.string());
    m_path = *made;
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
