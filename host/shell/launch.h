#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv::shell {

struct Launch {
    std::string program;
    std::vector<std::string> args;
    bool verbatim_args = false;
};

// A "cmd" command line without a leading "cmd /c" or "cmd.exe /c", which the agent
// often writes out of habit; the shell runs the rest itself.
std::string normalise_cmd(std::string_view command);

// What to start for a shell_run: "cmd" runs the command line through the system shell,
// "powershell" through PowerShell, anything else starts `command` with `args`.
Launch build_launch(const std::string& command, const std::vector<std::string>& args,
                    const std::optional<std::string>& shell);

// The working folder to start in: an existing folder, or a missing one created here.
// nullopt (inherit the Host's) for a blank value, a file, or a folder that cannot be made.
std::optional<std::filesystem::path> resolve_cwd(const std::optional<std::string>& cwd);

}  // namespace qv::shell
