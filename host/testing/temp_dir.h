#pragma once
#include <filesystem>
#include <string_view>

namespace qv::test {

// A folder of its own for one test, removed with everything in it when the object ends.
class TempDir {
public:
    explicit TempDir(const std::filesystem::path& under = std::filesystem::temp_directory_path());
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return m_path / rel; }
    // Writes `content` to `rel`, making the folders on the way, and returns the full path.
    std::filesystem::path put(const std::filesystem::path& rel, std::string_view content = "x") const;

private:
    std::filesystem::path m_path;
};

}  // namespace qv::test
