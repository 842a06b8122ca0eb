#include "bridge/args.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace qv {
namespace {

// What serde_json would call the value that arrived, so argument errors read the
// same way for every command.
std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case Json::value_t::string: return "string " + v.dump();
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

std::string invalid_type(const Json& v, std::string_view expected) {
    return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

template <typename Int>
std::expected<Json, std::string> check_integer(const Json& v, std::string_view expected) {
    // The library's is_number_integer is also true for unsigned values, so these are handled
    // first; read as int64_t, a number above its maximum would turn negative.
    if (v.is_number_unsigned()) {
        auto n = v.get<uint64_t>();
        // For uint32_t the limit is 4294967295, so 4294967296 is refused before the cast could cut
        // it to 0.
        if (n > static_cast<uint64_t>(std::numeric_limits<Int>::max()))
            return std::unexpected("invalid value: integer `" + v.dump() + "`, expected " + std::string(expected));
        return Json(static_cast<Int>(n));
    }
    if (v.is_number_integer()) {
        auto n = v.get<int64_t>();
        // A negative value fails against an unsigned type because min() is 0 there, as with -1 for
        // u64. Positive values are compared as uint64_t, since the maximum of uint64_t would
        // become -1 as int64_t.
        if (n < static_cast<int64_t>(std::numeric_limits<Int>::min()) ||
            (n > 0 && static_cast<uint64_t>(n) > static_cast<uint64_t>(std::numeric_limits<Int>::max())))
            return std::unexpected("invalid value: integer `" + v.dump() + "`, expected " + std::string(expected));
        return Json(static_cast<Int>(n));
    }
    return std::unexpected(invalid_type(v, expected));
}

// The checks move a value that passes out of `v` (the caller owns it): a large or deeply
// nested argument is never copied.
std::expected<Json, std::string> check(const FieldSpec& f, Json& v);

std::expected<Json, std::string> check_record(const std::vector<FieldSpec>& fields, Json& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "struct"));
    // Built from the listed fields only, so keys the catalogue does not know are dropped without
    // an error.
    Json out = Json::object();
    for (const auto& f : fields) {
        auto it = v.find(f.name);
        if (it == v.end() || (it->is_null() && !f.required)) {
            // A required field of type Any may be absent and becomes its fallback, null; other
            // required types are reported. A null that is present for a required field goes on to
            // check, which accepts it only for Any.
            if (f.required && f.type != ArgType::Any)
                return std::unexpected("missing field `" + std::string(f.name) + "`");
            out[std::string(f.name)] = f.fallback;
            continue;
        }
        auto checked = check(f, *it);
        if (!checked) return checked;
        out[std::string(f.name)] = std::move(*checked);
    }
    return out;
}

std::expected<Json, std::string> check(const FieldSpec& f, Json& v) {
    switch (f.type) {
        case ArgType::String:
        case ArgType::Path:
            if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
            return std::move(v);
        case ArgType::U32: return check_integer<uint32_t>(v, "u32");
        case ArgType::U64: return check_integer<uint64_t>(v, "u64");
        case ArgType::I32: return check_integer<int32_t>(v, "i32");
        case ArgType::Bool:
            if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
            return std::move(v);
        case ArgType::StringList:
        case ArgType::PathList:
            if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
            for (const auto& item : v)
                if (!item.is_string()) return std::unexpected(invalid_type(item, "a string"));
            return std::move(v);
        case ArgType::StringMap:
            if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
            for (const auto& [_, item] : v.items())
                if (!item.is_string()) return std::unexpected(invalid_type(item, "a string"));
            return std::move(v);
        case ArgType::Any: return std::move(v);
        case ArgType::Record: return check_record(f.fields, v);
    }
    return std::unexpected("unsupported argument type");
}

// A path goes to the system as a C string, which ends at the first NUL: "w\0.txt" would
// quietly become "w". A relative path would be resolved against the Host's own working folder,
// which is nobody's choice: the Page places relative paths under the workspace itself. Checked
// after the shapes, over every path the command takes; an optional path left blank means none.
enum class PathCheck { Nul, Absolute };

std::optional<std::string> path_problem(const std::vector<FieldSpec>& fields, const Json& values, PathCheck check) {
    auto problem = [check](const Json& s, bool optional) -> std::optional<std::string> {
        if (!s.is_string()) return std::nullopt;
        const auto& text = s.get_ref<const std::string&>();
        if (check == PathCheck::Nul) {
            if (text.find('\0') != std::string::npos) return std::string(kNulInPath);
            return std::nullopt;
        }
        if (optional && text.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
        if (!platform::utf8_path(text).is_absolute()) return std::string(kRelativePath);
        return std::nullopt;
    };
    for (const auto& f : fields) {
        const Json& v = values.at(std::string(f.name));
        if (f.type == ArgType::Path)
            if (auto p = problem(v, !f.required)) return p;
        if (f.type == ArgType::PathList && v.is_array())
            for (const auto& item : v)
                if (auto p = problem(item, false)) return p;
        if (f.type == ArgType::Record && v.is_object())
            if (auto p = path_problem(f.fields, v, check)) return p;
    }
    return std::nullopt;
}

std::optional<std::string> path_problem(const std::vector<FieldSpec>& fields, const Json& values) {
    if (auto nul = path_problem(fields, values, PathCheck::Nul)) return nul;
    return path_problem(fields, values, PathCheck::Absolute);
}

}  // namespace

std::optional<std::string> Args::opt_str(const char* key) const {
    const auto& v = m_node->at(key);
    // Null marks an optional argument that was absent or sent as null and has no other default.
    if (v.is_null()) return std::nullopt;
    return v.get<std::string>();
}

std::optional<uint64_t> Args::opt_u64(const char* key) const {
    const auto& v = m_node->at(key);
    if (v.is_null()) return std::nullopt;
    return v.get<uint64_t>();
}

std::vector<std::string> Args::str_list(const char* key) const {
    return m_node->at(key).get<std::vector<std::string>>();
}

std::map<std::string, std::string> Args::str_map(const char* key) const {
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : m_node->at(key).items()) out[k] = v.get<std::string>();
    return out;
}

std::expected<Args, std::string> extract_args(const CommandSpec& spec, Json input) {
    // A missing argument object is an empty one.
    if (!input.is_object()) input = Json::object();
    Json out = Json::object();
    for (const auto& f : spec.args) {
        auto it = input.find(f.name);
        if (it == input.end() || (it->is_null() && !f.required)) {
            if (f.required)
                return std::unexpected("command " + std::string(spec.name) + " missing required key " +
                                       std::string(f.name));
            out[std::string(f.name)] = f.fallback;
            continue;
        }
        auto checked = check(f, *it);
        if (!checked)
            return std::unexpected("invalid args `" + std::string(f.name) + "` for command `" + std::string(spec.name) +
                                   "`: " + checked.error());
        out[std::string(f.name)] = std::move(*checked);
    }
    if (auto problem = path_problem(spec.args, out)) return std::unexpected(std::move(*problem));
    return Args(std::move(out));
}

std::string os_error(int errnum) {
    // The number keeps the error recognisable whatever text the C library gives; 2 reads "No such
    // file or directory (os error 2)" on Linux.
    return std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace qv
