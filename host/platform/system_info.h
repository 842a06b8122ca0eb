#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/error.h"

namespace qv::platform {

// The platform's name as the Page knows it ("linux", "windows").
const char* platform_name();
// The computer's name, or nullopt when the system does not say.
std::optional<std::string> computer_name();
// Fallback name used when computer_name() has nothing.
const char* default_machine_name();
// The per-user temporary folder.
std::filesystem::path temp_dir();
// A folder `name` that only this user can enter (mode 0700), for files other local users
// must not read: under the runtime folder ($XDG_RUNTIME_DIR) when it is this user's, else
// under the cache folder ($XDG_CACHE_HOME or ~/.cache). A folder already there is used
// only when it is a real folder of this user, its mode narrowed to 0700; a link or anyone
// else's folder is refused and never followed (Refused: "open" for a link or a file, "owner"
// for someone else's folder, the path as detail).
Outcome<std::filesystem::path> private_folder(const std::string& name);
// The per-user folder under which the app data folder lives.
std::filesystem::path user_data_home();
// Milliseconds since 1970-01-01 UTC from the precise system clock (0 before 1970).
uint64_t unix_time_ms();

}  // namespace qv::platform
