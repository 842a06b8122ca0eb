#include "platform/program.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace qv::platform {

std::filesystem::path live_program_path(std::string link_text) {
    // The system names a program file that was replaced while it ran "<path> (deleted)"; the
    // program now at <path> is the one to start.
    constexpr std::string_view kDeleted = " (deleted)";
    if (link_text.ends_with(kDeleted)) {
        std::string stripped = link_text.substr(0, link_text.size() - kDeleted.size());
        std::error_code ec;
        if (std::filesystem::is_regular_file(stripped, ec)) return stripped;
    }
    return link_text;
}

std::filesystem::path program_file() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? live_program_path(std::string(buf, size_t(n))) : std::filesystem::path();
}

void set_environment(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
void remove_environment(const std::string& name) { ::unsetenv(name.c_str()); }

Outcome<std::filesystem::path> make_unique_folder(const std::filesystem::path& parent, std::string_view prefix) {
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return fail("mkdtemp");
    return std::filesystem::path(pattern);
}

Outcome<> sync_file(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("open");
    int rc = ::fsync(fd);
    int err = errno;
    ::close(fd);
    if (rc != 0) return fail("fsync", err);
    return {};
}

void append_private_log(const std::filesystem::path& file, std::string_view line, uint64_t limit) {
    struct stat st {};
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
    if (::stat(file.c_str(), &st) == 0 && uint64_t(st.st_size) > limit) flags |= O_TRUNC;
    int fd = ::open(file.c_str(), flags, 0600);
    if (fd < 0) return;
    std::string data(line);
    data += '\n';
    [[maybe_unused]] auto n = ::write(fd, data.data(), data.size());
    ::close(fd);
}

void replace_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::string& drop, const std::vector<std::pair<std::string, std::string>>& add) {
    std::vector<std::string> arg_store(args);
    std::vector<char*> argv;
    for (auto& a : arg_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The environment is copied rather than changed: other threads may be reading it.
    std::vector<std::string> added;
    for (auto& [k, v] : add) added.push_back(k + "=" + v);
    std::vector<char*> env;
    for (char** e = environ; e && *e; ++e) {
        bool named = !drop.empty() && std::strncmp(*e, drop.c_str(), drop.size()) == 0 && (*e)[drop.size()] == '=';
        if (!named) env.push_back(*e);
    }
    for (auto& a : added) env.push_back(a.data());
    env.push_back(nullptr);
    std::fflush(nullptr);
    // Nothing of this process may outlive the exec: an inherited listening socket would keep the
    // port from the new program, an inherited lock would make it think another copy runs.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (!program.empty()) ::execve(program.c_str(), argv.data(), env.data());
    // After an update /proc/self/exe still names the old program, so it is only the fallback.
    ::execve("/proc/self/exe", argv.data(), env.data());
}

bool running_program_holds_its_file() { return false; }

// A Linux program always has the streams its starter gave it; the desktop entry's are the
// session's journal.
void send_diagnostics_to(const std::filesystem::path&) {}

}  // namespace qv::platform
