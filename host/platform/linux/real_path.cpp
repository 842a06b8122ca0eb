#include "platform/real_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace qv::platform {
namespace {

// As many links as the kernel itself follows before it answers ELOOP.
constexpr int kMaxLinks = 40;

// Pushes the components of `text` so that the first one is popped first.
void push_components(std::vector<std::string>& pending, const std::string& text) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= text.size()) {
        size_t slash = text.find('/', at);
        if (slash == std::string::npos) slash = text.size();
        if (slash > at) parts.emplace_back(text, at, slash - at);
        at = slash + 1;
    }
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_back(std::move(*it));
}

void drop_last(std::string& resolved) {
    auto slash = resolved.rfind('/');
    resolved.erase(slash == std::string::npos ? 0 : slash);
}

}  // namespace

Outcome<std::filesystem::path> real_path(const std::filesystem::path& path) {
    const std::string text = path.string();
    if (text.empty() || text.front() != '/') return std::unexpected(Error::system("realpath", EINVAL));
    std::vector<std::string> pending;
    push_components(pending, text);
    std::string resolved;  // "" is the root folder
    int links = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.back());
        pending.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            drop_last(resolved);
            continue;
        }
        std::string candidate = resolved + "/" + part;
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) != 0) {
            // Not there yet: the write creates it. Later ".." still comes back to real folders,
            // so the components after it are looked at all the same.
            if (errno != ENOENT) return std::unexpected(Error::system("lstat"));
            resolved = std::move(candidate);
            continue;
        }
        if (!S_ISLNK(st.st_mode)) {
            resolved = std::move(candidate);
            continue;
        }
        if (++links > kMaxLinks) return std::unexpected(Error::system("readlink", ELOOP));
        std::string target(size_t(st.st_size > 0 ? st.st_size : 4096), '\0');
        ssize_t n = ::readlink(candidate.c_str(), target.data(), target.size());
        if (n < 0) return std::unexpected(Error::system("readlink"));
        target.resize(size_t(n));
        if (!target.empty() && target.front() == '/') resolved.clear();
        push_components(pending, target);
    }
    return std::filesystem::path(resolved.empty() ? "/" : resolved);
}

}  // namespace qv::platform
