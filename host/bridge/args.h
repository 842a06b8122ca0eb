#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/catalogue.h"
#include "bridge/json.h"
#include "platform/files.h"

namespace qv {

// A command's arguments after the dispatcher checked them against the catalogue:
// every field present with the right shape, optional ones filled with their default.
// Copies and nested records are views of the one set of values the call owns; argument
// values (some large or deeply nested) are never copied on the way to the handler.
class Args {
public:
    explicit Args(Json values) : m_root(std::make_shared<Json>(std::move(values))), m_node(m_root.get()) {}

    const Json& raw() const { return *m_node; }
    Args record(const char* key) const { return Args(m_root, &m_node->at(key)); }

    std::string str(const char* key) const { return m_node->at(key).get<std::string>(); }
    std::optional<std::string> opt_str(const char* key) const;
    uint64_t u64(const char* key) const { return m_node->at(key).get<uint64_t>(); }
    std::optional<uint64_t> opt_u64(const char* key) const;
    uint32_t u32(const char* key) const { return m_node->at(key).get<uint32_t>(); }
    int32_t i32(const char* key) const { return m_node->at(key).get<int32_t>(); }
    bool boolean(const char* key) const { return m_node->at(key).get<bool>(); }
    std::vector<std::string> str_list(const char* key) const;
    // A path argument (UTF-8 text) as a path of the system's.
    std::filesystem::path path(const char* key) const { return platform::utf8_path(str(key)); }
    std::map<std::string, std::string> str_map(const char* key) const;
    const Json& any(const char* key) const { return m_node->at(key); }
    // Moves a value out for a handler that keeps it; the field reads as null afterwards,
    // in every view of these arguments.
    Json take(const char* key) { return std::move(m_node->at(key)); }

private:
    Args(std::shared_ptr<Json> root, Json* node) : m_root(std::move(root)), m_node(node) {}

    std::shared_ptr<Json> m_root;
    Json* m_node;
};

// The error for a path argument that holds a NUL character.
inline constexpr const char* kNulInPath = "路径中含有空字符（NUL）";
// The error for a path argument that is not absolute.
inline constexpr const char* kRelativePath = "路径必须是绝对路径";

// Checks `input` against a command's argument list, moving the values out of it. The
// error is the exact wire text.
std::expected<Args, std::string> extract_args(const CommandSpec& spec, Json input);

}  // namespace qv
