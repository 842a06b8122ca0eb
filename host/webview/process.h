#pragma once
#include <string>

namespace qv {

// Remembers how the program was started, so it can start itself again. Call first in main(),
// before any thread starts: it also takes the carried token out of the environment.
void remember_command_line(int argc, char** argv);
// Replaces this process with a fresh start of the same program; returns only on failure.
// A browser-mode shell passes its token, so the open tab can reach the new program.
void relaunch_self(const std::string& carried_token = "");
// The token handed over by the program this one replaced, or empty.
std::string carried_token();

}  // namespace qv
