#pragma once

namespace qv {

// Remembers how the program was started, so it can start itself again.
void remember_command_line(int argc, char** argv);
// Replaces this process with a fresh start of the same program; returns only on failure.
void relaunch_self();

}  // namespace qv
