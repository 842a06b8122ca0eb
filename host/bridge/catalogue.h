#pragma once
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "bridge/json.h"

namespace qv {

// Path and PathList are strings handed to the system as file names; they are refused
// when they hold a NUL, which would cut the name short there.
enum class ArgType { String, Path, U32, U64, I32, Bool, StringList, PathList, StringMap, Any, Record };
enum class Runs { Sync, Async };

struct FieldSpec {
    std::string_view name;
    ArgType type;
    bool required;
    Json fallback;                    // used when an optional field is absent or null
    std::vector<FieldSpec> fields{};  // members of a nested record (ArgType::Record)
};

struct CommandSpec {
    std::string_view name;
    std::vector<FieldSpec> args;  // in extraction order
    Runs runs;
};

// The one table of every command the Page may call.
std::span<const CommandSpec> catalogue();
const CommandSpec* find_command(std::string_view name);

}  // namespace qv
