#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// RFC 4648 standard alphabet with padding.
std::string base64_encode(std::string_view data);
// Accepts the standard alphabet with or without padding; nullopt on any other character.
std::optional<std::string> base64_decode(std::string_view text);
// URL-safe alphabet without padding.
std::string base64url_encode(std::string_view data);

}  // namespace qv
