#pragma once
#include <string>
#include <string_view>

namespace qv {

// 48 hex characters from the kernel's random source; per-process secrets of the shells.
std::string random_token();

// Compares a token offered by a caller with ours in time that does not depend on where they differ.
bool same_token(std::string_view offered, std::string_view ours);

}  // namespace qv
