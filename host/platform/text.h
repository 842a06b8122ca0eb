#pragma once
#include <string>
#include <string_view>

namespace qv::platform {

// Full Unicode lower-casing of valid UTF-8 text (one character may become several).
std::string to_lower(std::string_view utf8);

}  // namespace qv::platform
