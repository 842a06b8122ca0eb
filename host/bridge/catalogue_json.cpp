#include "bridge/catalogue_json.h"

#include "bridge/catalogue.h"

namespace qv {
namespace {

std::string_view type_name(ArgType type) {
    switch (type) {
        case ArgType::String: return "string";
        case ArgType::Path: return "path";
        case ArgType::U32: return "u32";
        case ArgType::U64: return "u64";
        case ArgType::I32: return "i32";
        case ArgType::Bool: return "bool";
        case ArgType::StringList: return "string_list";
        case ArgType::PathList: return "path_list";
        case ArgType::StringMap: return "string_map";
        case ArgType::Any: return "any";
        case ArgType::Record: return "record";
    }
    return "any";
}

Json field_json(const FieldSpec& field) {
    Json out = {{"name", field.name}, {"type", type_name(field.type)}, {"required", field.required}};
    if (!field.fallback.is_null()) out["default"] = field.fallback;
    if (!field.fields.empty()) {
        Json members = Json::array();
        for (const auto& member : field.fields) members.push_back(field_json(member));
        out["fields"] = std::move(members);
    }
    return out;
}

}  // namespace

Json catalogue_json() {
    Json out = Json::array();
    for (const auto& command : catalogue()) {
        Json args = Json::array();
        for (const auto& field : command.args) args.push_back(field_json(field));
        out.push_back({{"name", command.name},
                       {"runs", command.runs == Runs::Sync ? "sync" : "async"},
                       {"args", std::move(args)}});
    }
    return out;
}

}  // namespace qv
