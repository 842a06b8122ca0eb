#pragma once
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace qv {

// Insertion-ordered: several results and event payloads have a fixed field order.
using Json = nlohmann::ordered_json;

// A command's reply: a JSON result, or the exact error string sent to the Page.
using Result = std::expected<Json, std::string>;

// " (os error N)" suffix for failures reported by the operating system.
std::string os_error(int errnum);

}  // namespace qv
