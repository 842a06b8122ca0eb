#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class App;

struct ShellRunRequest {
    std::string command;
    std::vector<std::string> args;
    std::optional<std::string> cwd;
    std::optional<std::string> shell;
};

// The Host's own limit for a shell process, whatever the Page asked for.
inline constexpr std::chrono::milliseconds kShellTimeLimit{600'000};

// Starts the process and returns its shell id at once. Every line it writes arrives as a
// "shell://output" event; one final event with stream "exit" follows its end.
std::expected<uint32_t, std::string> start_shell(App& app, const ShellRunRequest& request,
                                                 std::chrono::milliseconds time_limit = kShellTimeLimit);

// Ends the process with everything it started. False when the id is not running.
bool kill_shell(App& app, uint32_t shell_id);

}  // namespace qv
