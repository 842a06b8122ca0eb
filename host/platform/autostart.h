#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.h"

// Starting with the user's session: the system's own per-user entry (an XDG autostart file on
// Linux, the Run key on Windows), so what the settings show is what the session will do.
namespace qv::platform {

// Whether the session starts the program: read back from the entry, never remembered here.
Outcome<bool> autostart_enabled();

// Creates the entry (the session runs `program` with `args`) or removes it. Removing an entry
// that is not there succeeds.
Outcome<> set_autostart(bool enabled, const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace qv::platform
