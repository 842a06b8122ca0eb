#include "platform/autostart.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>

#include <gio/gdesktopappinfo.h>

#include "platform/files.h"
#include "platform/utf8_check.h"

namespace qv::platform {
namespace {

constexpr uint64_t kEntryLimit = 64 * 1024;

std::filesystem::path config_base() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/') return config;
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / ".config";
    return "/nonexistent";
}

std::filesystem::path autostart_file() { return config_base() / "autostart" / "com.quvera.desktop.desktop"; }

// GLib looks the program of an Exec line up before it expands "%%", and a desktop entry holds
// UTF-8 text only: a program under a folder with "%" or with bytes that are not UTF-8 cannot be
// named in the entry at all. The entry names this link to it instead.
std::filesystem::path program_link() { return config_base() / "com.quvera.desktop" / "autostart-program"; }

bool nameable(const std::string& path) { return path.find('%') == std::string::npos && utf8::valid(path); }

// Whether the session's launcher would take the entry: its program is there and runnable.
bool launchable(const std::filesystem::path& file) {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
    if (!info) return false;
    g_object_unref(info);
    return true;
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
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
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
    // An entry whose program is gone (moved, or the folder renamed) starts nothing.
    return entry_value(*text, "Exec").has_value() && launchable(autostart_file());
}

Outcome<> set_autostart(bool enabled, const std::filesystem::path& program, const std::vector<std::string>& args) {
    const auto file = autostart_file();
    std::error_code ec;
    if (!enabled) {
        if (!std::filesystem::remove(file, ec) && ec) return fail("unlink", ec.value());
        std::filesystem::remove(program_link(), ec);
        return {};
    }
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return fail("mkdir", ec.value());
    auto named = program;
    if (!nameable(program.string())) {
        named = program_link();
        std::filesystem::create_directories(named.parent_path(), ec);
        if (ec) return fail("mkdir", ec.value());
        std::filesystem::remove(named, ec);
        std::filesystem::create_symlink(program, named, ec);
        if (ec) return fail("symlink", ec.value());
    }
    std::string exec = exec_argument(named.string());
    for (const auto& a : args) exec += " " + exec_argument(a);
    std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Quvera\n"
        "Comment=Quvera Desktop Agent\n"
        "Exec=" +
        exec +
        "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    return replace_contents(file, text);
}

}  // namespace qv::platform
