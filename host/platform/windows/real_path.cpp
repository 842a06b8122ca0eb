#include "platform/real_path.h"

#include <windows.h>

#include <system_error>
#include <vector>

namespace qv::platform {
namespace {

constexpr int kMaxLinks = 40;

void push_components(std::vector<std::filesystem::path>& pending, const std::filesystem::path& relative) {
    std::vector<std::filesystem::path> parts;
    for (const auto& part : relative)
        if (!part.empty() && part != "\\" && part != "/") parts.push_back(part);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_back(*it);
}

}  // namespace

Outcome<std::filesystem::path> real_path(const std::filesystem::path& path) {
    if (!path.is_absolute()) return std::unexpected(Error::system("realpath", ERROR_BAD_PATHNAME));
    std::vector<std::filesystem::path> pending;
    push_components(pending, path.relative_path());
    std::filesystem::path resolved = path.root_path();
    int links = 0;
    while (!pending.empty()) {
        auto part = std::move(pending.back());
        pending.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            if (resolved != resolved.root_path()) resolved = resolved.parent_path();
            continue;
        }
        auto candidate = resolved / part;
        std::error_code ec;
        auto status = std::filesystem::symlink_status(candidate, ec);
        if (ec && status.type() != std::filesystem::file_type::not_found)
            return std::unexpected(Error::system("GetFileAttributesW", ec.value()));
        if (status.type() != std::filesystem::file_type::symlink) {
            resolved = std::move(candidate);
            continue;
        }
        if (++links > kMaxLinks) return std::unexpected(Error::system("readlink", ERROR_CANT_RESOLVE_FILENAME));
        auto target = std::filesystem::read_symlink(candidate, ec);
        if (ec) return std::unexpected(Error::system("readlink", ec.value()));
        if (target.is_absolute()) {
            resolved = target.root_path();
            push_components(pending, target.relative_path());
        } else {
            push_components(pending, target);
        }
    }
    return resolved;
}

}  // namespace qv::platform
