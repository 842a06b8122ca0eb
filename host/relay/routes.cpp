#include "relay/routes.h"

#include "bridge/json.h"

namespace qv::relay {

namespace {
constexpr std::string_view kJson = "application/json";
}  // namespace

std::string http_response(std::string_view status, std::string_view content_type, std::string_view body) {
    std::string out;
    out.reserve(160 + body.size());
    out.append("HTTP/1.1 ").append(status).append("\r\n");
    out.append("Content-Type: ").append(content_type).append("\r\n");
    // Counts bytes, not characters, as HTTP requires.
    out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    out.append("Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n");
    out.append(body);
    return out;
}

std::string Routes::decide(const std::string& body) const {
    Json parsed = Json::parse(body, nullptr, false);
    if (!parsed.is_object() || !parsed["id"].is_string() || !parsed["decision"].is_string())
        return http_response("400 Bad Request", kJson, R"({"code":"bad_request"})");
    std::string decision = parsed["decision"].get<std::string>();
    if (decision != "allow" && decision != "deny")
        return http_response("400 Bad Request", kJson, R"({"code":"bad_request"})");
    // Unknown, already answered or closed on the desktop: the phone learns it was too late.
    if (!m_approvals.decide(parsed["id"].get<std::string>(), decision))
        return http_response("404 Not Found", kJson, R"({"code":"not_found"})");
    return http_response("200 OK", kJson, R"({"ok":true})");
}

std::string Routes::answer(const RequestHead& head, std::string body) const {
    constexpr std::string_view json = kJson;
    const auto& path = head.path;
    const bool task = head.method == "POST" && path == "/api/agent/v1/tasks";
    const bool list = head.method == "GET" && path == "/api/agent/v1/approvals";
    const bool decision = head.method == "POST" && path == "/api/agent/v1/approvals/decision";
    // Each of these acts on this computer or shows what the agent is about to do there, so
    // only a paired phone may use them.
    if ((task || list || decision) && !m_pairing.accepts(head.pair_key))
        return http_response("401 Unauthorized", json, R"({"code":"unauthorized"})");
    if (task) {
        m_inbox.deliver(std::move(body));
        return http_response("200 OK", json, R"({"ok":true,"queued":true})");
    }
    if (list)
        return http_response("200 OK", json,
                             m_approvals.snapshot().dump(-1, ' ', false, Json::error_handler_t::replace));
    if (decision) return decide(body);
    if (head.method == "GET" && (path == "/" || path == "/m" || path == "/index.html"))
        return http_response("200 OK", "text/html; charset=utf-8", m_page);
    if (head.method == "GET" && path == "/api/agent/v1/health")
        return http_response("200 OK", json, R"({"ok":true,"service":"quve-desktop-relay"})");
    return http_response("404 Not Found", json, R"({"code":"not_found"})");
}

}  // namespace qv::relay
