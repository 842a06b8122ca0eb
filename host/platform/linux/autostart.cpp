#include "platform/autostart.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/files.h"

namespace qv::platform {
namespace {

constexpr uint64_t kEntryLimit = 64 * 1024;

std::filesystem::path autostart_file() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base;
    if (config && *config == '/') base = config;
    else if (const char* home = std::getenv("HOME"); home && *home) base = std::filesystem::path(home) / ".config";
    else base = "/nonexistent";
    return base / "autostart" / "com.quvera.desktop.desktop";
}

// One argument of an Exec line: quoted with the desktop entry rules, then escaped once more
// because the whole value is a string whose backslashes are themselves escapes.
std::string exec_argument(std::string_view arg) {
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string escaped;
    for (char c : quoted) {
        if (c == '\\') escaped += "\\\\";
        else if (c == '\n') escaped += "\\n";
        else escaped += c;
    }
    return escaped;
}

// The value of `key` in the [Desktop Entry] group, if the key is there; of a key written twice
// the last one counts, as for the desktop's own reader.
std::optional<std::string_view> entry_value(std::string_view text, std::string_view key) {
    std::optional<std::string_view> found;
    bool in_entry = false;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.starts_with('[')) {
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        if (!in_entry || !line.starts_with(key)) continue;
        std::string_view rest = line.substr(key.size());
        while (rest.starts_with(' ')) rest.remove_prefix(1);
        if (!rest.starts_with('=')) continue;
        rest.remove_prefix(1);
        while (rest.starts_with(' ')) rest.remove_prefix(1);
        found = rest;
    }
    return found;
}

}  // namespace

Outcome<bool> autostart_enabled() {
    auto text = read_prefix(autostart_file(), kEntryLimit);
    if (!text) {
        if (text.error().fault == Fault::System && text.error().code == ENOENT) return false;
        return std::unexpected(text.error());
    }
    // The user (or a desktop's settings) may have switched the entry off without removing it.
    if (entry_value(*text, "Hidden") == "true") return false;
    if (entry_value(*text, "X-GNOME-Autostart-enabled") == "false") return false;
    return entry_value(*text, "Exec").has_value();
}

Outcome<> set_autostart(bool enabled, const std::filesystem::path& program, const std::vector<std::string>& args) {
    const auto file = autostart_file();
    std::error_code ec;
    if (!enabled) {
        if (!std::filesystem::remove(file, ec) && ec) return fail("unlink", ec.value());
        return {};
    }
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return fail("mkdir", ec.value());
    std::string exec = exec_argument(program.string());
    for (const auto& a : args) exec += " " + exec_argument(a);
    std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Quvera\n"
        "Comment=Quvera Desktop Agent\n"
        "Exec=" + exec + "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    return replace_contents(file, text);
}

}  // namespace qv::platform
