/*
 * Turns the command, shell and folder of a request into what the process launcher needs.
 * build_launch() picks the program and arguments, passing "cmd" lines through normalise_cmd()
 * first, and resolve_cwd() settles the folder separately.
 */
#include "shell/launch.h"

#include "platform/files.h"
#include "platform/process.h"
#include "shell/text.h"

namespace qv::shell {
namespace {

// "<prefix>" + "/c " + rest → rest; otherwise the whole (trimmed) command.
std::string strip_slash_c(std::string_view trimmed, size_t prefix) {
    // "CMD /C dir" gives "dir", while "cmd /k dir" has no "/c " and comes back whole. Only the
    // comparison is in lower case; the result keeps its letters.
    auto rest = text::trim_start(trimmed.substr(prefix));
    if (text::ascii_lower(rest.substr(0, 3)) == "/c ") return std::string(text::trim_start(rest.substr(3)));
    return std::string(trimmed);
}

}  // namespace

std::string normalise_cmd(std::string_view command) {
    auto trimmed = text::trim(command);
    if (trimmed.size() < 4) return std::string(trimmed);
    auto lower = text::ascii_lower(trimmed);
    if (lower.starts_with("cmd.exe ")) return strip_slash_c(trimmed, 7);
    if (lower.starts_with("cmd ")) return strip_slash_c(trimmed, 4);
    return std::string(trimmed);
}

Launch build_launch(const std::string& command, const std::vector<std::string>& args,
                    const std::optional<std::string>& shell) {
    // An absent shell equals neither name and falls through to the direct start. The encoding
    // prefix makes PowerShell write its output as UTF-8.
    if (shell == "powershell")
        return {platform::powershell_program(),
                {"-NoProfile", "-NonInteractive", "-Command",
                 "[Console]::OutputEncoding=[System.Text.Encoding]::UTF8; " + command}};
    if (shell == "cmd") {
        auto interpreter = platform::command_interpreter(normalise_cmd(command));
        return {interpreter.program, interpreter.args, interpreter.verbatim_args};
    }
    return {command, args};
}

std::optional<std::filesystem::path> resolve_cwd(const std::optional<std::string>& cwd) {
    if (!cwd || text::trim(*cwd).empty()) return std::nullopt;
    auto path = platform::utf8_path(*cwd);
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (std::filesystem::is_directory(status)) return path;
    // Only a path known to be missing is created; a file or an unreadable path gives nullopt.
    if (status.type() != std::filesystem::file_type::not_found) return std::nullopt;
    std::filesystem::create_directories(path, ec);
    if (ec) return std::nullopt;
    return path;
}

}  // namespace qv::shell
