#pragma once
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>

namespace qv::test {

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& file);

// The names directly inside a folder.
std::set<std::string> names_in(const std::filesystem::path& dir);

// While it lives, no file of this process grows past `bytes`: a write beyond fails with
// EFBIG, the way a disk that fills up (or a stop mid-write) cuts a save short.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved{};
    sighandler_t m_handler;
};

}  // namespace qv::test
