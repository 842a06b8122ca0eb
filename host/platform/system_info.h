#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qv::platform {

// The platform's name as the Page knows it ("linux", "windows").
const char* platform_name();
// The computer's name, or nullopt when the system does not say.
std::optional<std::string> computer_name();
// Fallback name used when computer_name() has nothing.
const char* default_machine_name();
// The per-user temporary folder.
std::filesystem::path temp_dir();
// The per-user folder under which the app data folder lives.
std::filesystem::path user_data_home();
// Milliseconds since 1970-01-01 UTC from the precise system clock (0 before 1970).
uint64_t unix_time_ms();

}  // namespace qv::platform
