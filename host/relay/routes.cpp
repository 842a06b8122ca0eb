#include "relay/routes.h"

namespace qv::relay {

std::string http_response(std::string_view status, std::string_view content_type, std::string_view body) {
    std::string out;
    out.reserve(160 + body.size());
    out.append("HTTP/1.1 ").append(status).append("\r\n");
    out.append("Content-Type: ").append(content_type).append("\r\n");
    out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    out.append("Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n");
    out.append(body);
    return out;
}

std::string Routes::answer(const RequestHead& head, std::string body) const {
    constexpr std::string_view json = "application/json";
    const auto& path = head.path;
    if (head.method == "POST" && path == "/api/agent/v1/tasks") {
        // A task runs the agent on this computer, so only a paired phone may send one.
        if (!m_pairing.accepts(head.pair_key)) return http_response("401 Unauthorized", json, R"({"code":"unauthorized"})");
        m_inbox.deliver(std::move(body));
        return http_response("200 OK", json, R"({"ok":true,"queued":true})");
    }
    if (head.method == "GET" && (path == "/" || path == "/m" || path == "/index.html"))
        return http_response("200 OK", "text/html; charset=utf-8", m_page);
    if (head.method == "GET" && path == "/api/agent/v1/health")
        return http_response("200 OK", json, R"({"ok":true,"service":"quve-desktop-relay"})");
    return http_response("404 Not Found", json, R"({"code":"not_found"})");
}

}  // namespace qv::relay
