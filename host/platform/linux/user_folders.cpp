#include "platform/user_folders.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace qv::platform {
namespace {

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

// Reads NAME="$HOME/Folder" or NAME="/abs/folder" from user-dirs.dirs.
std::optional<std::filesystem::path> from_user_dirs(std::string_view key, const std::string& home) {
    auto config = env("XDG_CONFIG_HOME");
    std::filesystem::path file =
        config && config->starts_with('/') ? std::filesystem::path(*config) : std::filesystem::path(home) / ".config";
    auto text = platform::read_prefix(file / "user-dirs.dirs", 64 * 1024);
    if (!text) return std::nullopt;
    std::string_view rest = *text;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.starts_with(key) || line.substr(key.size()).substr(0, 2) != "=\"") continue;
        std::string_view value = line.substr(key.size() + 2);
        if (!value.ends_with('"')) continue;
        value.remove_suffix(1);
        if (value.starts_with("$HOME")) return std::filesystem::path(home + std::string(value.substr(5)));
        if (value.starts_with('/')) return std::filesystem::path(value);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> user_folder(UserFolder which) {
    auto home = env("HOME");
    if (!home || !home->starts_with('/')) return std::nullopt;
    bool downloads = which == UserFolder::Downloads;
    if (auto listed = from_user_dirs(downloads ? "XDG_DOWNLOAD_DIR" : "XDG_DESKTOP_DIR", *home)) return listed;
    return std::filesystem::path(*home) / (downloads ? "Downloads" : "Desktop");
}

}  // namespace qv::platform
