#pragma once
#include <string>

namespace qv {

// 48 hex characters from the kernel's random source; per-process secrets of the shells.
std::string random_token();

}  // namespace qv
