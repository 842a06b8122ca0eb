#pragma once
#include <sys/resource.h>

#include <csignal>

namespace qv::test {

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
