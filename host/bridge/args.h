#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bridge/catalogue.h"
#include "bridge/json.h"

namespace qv {

// A command's arguments after the dispatcher checked them against the catalogue:
// every field present with the right shape, optional ones filled with their default.
class Args {
public:
    explicit Args(Json values) : m_values(std::move(values)) {}

    const Json& raw() const { return m_values; }
    Args record(const char* key) const { return Args(m_values.at(key)); }

    std::string str(const char* key) const { return m_values.at(key).get<std::string>(); }
    std::optional<std::string> opt_str(const char* key) const;
    uint64_t u64(const char* key) const { return m_values.at(key).get<uint64_t>(); }
    std::optional<uint64_t> opt_u64(const char* key) const;
    uint32_t u32(const char* key) const { return m_values.at(key).get<uint32_t>(); }
    int32_t i32(const char* key) const { return m_values.at(key).get<int32_t>(); }
    bool boolean(const char* key) const { return m_values.at(key).get<bool>(); }
    std::vector<std::string> str_list(const char* key) const;
    std::map<std::string, std::string> str_map(const char* key) const;
    const Json& any(const char* key) const { return m_values.at(key); }

private:
    Json m_values;
};

// The error for a path argument that holds a NUL character.
inline constexpr const char* kNulInPath = "路径中含有空字符（NUL）";

// Checks `input` against a command's argument list. The error is the exact wire text.
std::expected<Args, std::string> extract_args(const CommandSpec& spec, const Json& input);

}  // namespace qv
