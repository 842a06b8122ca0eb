#pragma once
#include <chrono>
#include <map>
#include <string>

#include "platform/error.h"

namespace qv::platform::win {

// What one Windows PowerShell script answered: its exit status and its output after the
// marker line, trailing white space removed.
struct ScriptAnswer {
    int status = -1;
    std::string output;
    std::string errors;  // the error output, at most 2000 bytes
};

// Runs `script` in Windows PowerShell (the one Windows keeps, else the one on PATH) with
// `env` added; values reach the script through the environment, never as script text.
// The script must first write `marker` and a line feed: a program that merely answers to
// the name (Wine's stub) does not, and the call fails with Unsupported ("powershell.exe",
// `missing`). Fails with TimedOut after `wait`, ending the script's process tree.
Outcome<ScriptAnswer> run_marked_script(const wchar_t* script, const std::string& marker,
                                        const std::map<std::string, std::string>& env, std::chrono::seconds wait,
                                        const std::string& missing);

}  // namespace qv::platform::win
