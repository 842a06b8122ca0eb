#include "tools/mcp_protocol.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "app/build_info.h"

namespace qv::tools::mcp {

bool is_legacy_version(const std::string& version) {
    return std::ranges::find(kLegacyVersions, version) != std::end(kLegacyVersions);
}

Json client_capabilities(Offer offer) {
    Json caps = Json::object();
    if (offer.roots) caps["roots"] = {{"listChanged", true}};
    if (offer.elicitation) caps["elicitation"] = {{"form", Json::object()}};
    return caps;
}

Json client_info() { return {{"name", "quvera-desktop"}, {"version", build_info().version}}; }

Json request(int64_t id, const std::string& method, Json params) {
    Json m = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.is_null()) m["params"] = std::move(params);
    return m;
}

Json notification(const std::string& method, Json params) {
    Json m = {{"jsonrpc", "2.0"}, {"method", method}};
    if (!params.is_null()) m["params"] = std::move(params);
    return m;
}

Json response(const Json& id, Json result) { return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}; }

Json error_response(const Json& id, int code, const std::string& message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

Json with_meta(Json params, Offer offer) {
    if (!params.is_object()) params = Json::object();
    auto& meta = params["_meta"];
    if (!meta.is_object()) meta = Json::object();
    meta["io.modelcontextprotocol/protocolVersion"] = kModernVersion;
    meta["io.modelcontextprotocol/clientCapabilities"] = client_capabilities(offer);
    meta["io.modelcontextprotocol/clientInfo"] = client_info();
    return params;
}

Json initialize_params(Offer offer) {
    return {{"protocolVersion", kLegacyVersions[0]},
            {"capabilities", client_capabilities(offer)},
            {"clientInfo", client_info()}};
}

namespace {

bool lists_modern(const Json& versions) {
    if (!versions.is_array()) return false;
    return std::ranges::any_of(versions, [](const Json& v) { return v == kModernVersion; });
}

}  // namespace

std::optional<ProbeOutcome> classify_probe(const Json& answer, std::string& error) {
    ProbeOutcome out;
    if (auto r = answer.find("result"); r != answer.end() && r->is_object()) {
        if (lists_modern(r->value("supportedVersions", Json()))) {
            out.era = Era::Modern;
            out.version = kModernVersion;
            out.capabilities = r->value("capabilities", Json::object());
            out.server_info = r->value("serverInfo", Json::object());
            return out;
        }
        // Answered, but only with versions of the handshake era: a dual-era server.
        return out;
    }
    auto e = answer.find("error");
    if (e != answer.end() && e->is_object() && e->value("code", 0) == kUnsupportedVersion) {
        auto supported = e->contains("data") ? (*e)["data"].value("supported", Json::array()) : Json::array();
        if (lists_modern(supported)) {
            out.era = Era::Modern;
            out.version = kModernVersion;
            return out;
        }
        bool legacy_offered = std::ranges::any_of(
            supported, [](const Json& v) { return v.is_string() && is_legacy_version(v.get<std::string>()); });
        if (legacy_offered) return out;
        error = "MCP 协议版本不兼容：服务器支持 " + supported.dump();
        return std::nullopt;
    }
    return out;  // any other error: a server of the handshake era
}

Json answer_server_request(const Json& message, const std::vector<std::string>& roots) {
    const Json& id = message["id"];
    auto method = message.value("method", std::string());
    if (method == "ping") return response(id, Json::object());
    if (method == "roots/list" && !roots.empty()) {
        Json list = Json::array();
        for (const auto& r : roots)
            list.push_back({{"uri", file_uri(r)}, {"name", std::filesystem::path(r).filename().string()}});
        return response(id, {{"roots", list}});
    }
    return error_response(id, -32601, "Method not found: " + method);
}

std::string file_uri(const std::string& path) {
    std::string p = path;
    std::ranges::replace(p, '\\', '/');
    if (!p.starts_with('/')) p.insert(p.begin(), '/');  // a drive path: file:///C:/...
    std::string out = "file://";
    for (unsigned char c : p) {
        bool plain = std::isalnum(c) || std::string_view("/-._~:").find(char(c)) != std::string_view::npos;
        if (plain) {
            out += char(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

}  // namespace qv::tools::mcp
