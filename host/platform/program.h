#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

// The running program itself: its file, its environment, starting it again.
namespace qv::platform {

// The program file this process runs, as the system names it; empty when it does not say. A
// file replaced while the program runs (an update) gives the new file at the same place.
std::filesystem::path program_file();
// What program_file() makes of the system's name for it: "<path> (deleted)" is <path> when a
// file is there again. Linux only.
std::filesystem::path live_program_path(std::string link_text);

// Sets or (with nullopt-like empty `value` and `remove`) removes a variable of this process's
// environment, for the programs it starts later. Not for use while other threads start programs.
void set_environment(const std::string& name, const std::string& value);
void remove_environment(const std::string& name);

// A new folder of a unique name beginning with `prefix` under `parent`, that only this user
// can enter.
Outcome<std::filesystem::path> make_unique_folder(const std::filesystem::path& parent, std::string_view prefix);

// Makes the file's contents reach the disk.
Outcome<> sync_file(const std::filesystem::path& file);

// Appends one line (a line feed is added) to a log that only this user can read, with one
// write so concurrent callers never interleave inside a line. Once the log holds more than
// `limit` bytes it starts again. Failures are ignored: logging never fails its caller.
void append_private_log(const std::filesystem::path& file, std::string_view line, uint64_t limit);

// Whether a running program's file is held until the program ends (Windows): the file an
// update moved aside cannot be removed while the program it held is still ending. Elsewhere
// it can be removed at any time.
bool running_program_holds_its_file();

// A program without a standard error stream (on Windows a window program started from the
// Start menu or at logon) writes its diagnostics, and what it prints, to `log` instead.
// Elsewhere nothing changes.
void send_diagnostics_to(const std::filesystem::path& log);

// Runs `program` with `args` (args[0] is the program name as started) in place of this
// process, with the environment less `drop` and plus `add` (name, value). Nothing this
// process opened reaches the new one. Returns only when the new program could not be started.
void replace_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::string& drop, const std::vector<std::pair<std::string, std::string>>& add);

}  // namespace qv::platform
