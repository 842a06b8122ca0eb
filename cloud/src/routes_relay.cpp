// The relay's HTTP side: the desktop registers, long-polls and pushes; the phone sends,
// long-polls and hands over files; /remote serves the phone page.
#include <fstream>

#include "context.h"

extern "C" {
extern const char qv_cloud_mobile_page[];
extern const char qv_cloud_mobile_page_end[];
extern const int qv_cloud_mobile_page_present;
}

namespace qvc {

namespace {

void reply_relay_error(httplib::Response& res, RelayError e) {
    switch (e) {
        case RelayError::BadKey: return reply_error(res, 401, "会话不存在或密钥错误");
        case RelayError::Busy: return reply_error(res, 429, "服务器中继繁忙，稍后重试");
        case RelayError::TooLarge: return reply_error(res, 413, "消息过大");
        case RelayError::Invalid: return reply_error(res, 400, "参数无效");
        case RelayError::Closing:
            // The poll ends early so the service can stop; through the proxy the retry reaches an
            // instance that is still serving.
            res.set_header("Retry-After", "1");
            return reply_error(res, 503, "服务正在重启，请稍后重试", {{"retry_after_ms", 1000}});
    }
}

std::string str(const Json& body, const char* key) {
    return body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
}

int64_t wait_of(const Json& value) { return value.is_number_integer() ? value.get<int64_t>() : 0; }

int64_t wait_param(const httplib::Request& req) {
    std::string v = req.get_param_value("wait_ms");
    if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::stoll(v);
}

void reply_msgs(httplib::Response& res, const std::expected<std::vector<std::string>, RelayError>& got) {
    if (!got) return reply_relay_error(res, got.error());
    reply_json(res, 200, {{"ok", true}, {"msgs", *got}});
}

}  // namespace

void add_relay_routes(httplib::Server& server, Context& ctx) {
    Relay& relay = *ctx.relay;

    server.Post("/api/agent/relay/register", [&ctx, &relay](const httplib::Request& req, httplib::Response& res) {
        auto body = json_object_body(req.body);
        if (!body) return reply_error(res, 400, "请求格式错误");
        auto r = relay.register_session(str(*body, "sid"), str(*body, "key"), str(*body, "name"), str(*body, "ver"),
                                        ctx.client(req));
        if (!r) return reply_relay_error(res, r.error());
        reply_json(res, 200, {{"ok", true}, {"ttl_ms", 90000}});
    });

    server.Post("/api/agent/relay/poll", [&relay](const httplib::Request& req, httplib::Response& res) {
        auto body = json_object_body(req.body);
        if (!body) return reply_error(res, 400, "请求格式错误");
        reply_msgs(res, relay.desktop_poll(str(*body, "sid"), str(*body, "key"), wait_of((*body)["wait_ms"])));
    });

    server.Post("/api/agent/relay/push", [&relay](const httplib::Request& req, httplib::Response& res) {
        auto body = json_object_body(req.body);
        if (!body || !(*body)["msgs"].is_array()) return reply_error(res, 400, "需要 msgs 列表");
        std::vector<std::string> msgs;
        for (const auto& m : (*body)["msgs"]) {
            if (!m.is_string()) return reply_error(res, 400, "msgs 必须是文本列表");
            msgs.push_back(m.get<std::string>());
        }
        auto r = relay.desktop_push(str(*body, "sid"), str(*body, "k"), msgs);
        if (!r) return reply_relay_error(res, r.error());
        reply_json(res, 200, {{"ok", true}});
    });

    server.Get("/api/agent/relay/dl", [&relay](const httplib::Request& req, httplib::Response& res) {
        auto f = relay.file(req.get_param_value("sid"), req.get_param_value("k"), req.get_param_value("id"));
        if (!f) {
            if (f.error() == RelayError::Invalid) return reply_error(res, 404, "文件不存在");
            return reply_relay_error(res, f.error());
        }
        std::ifstream in(f->path, std::ios::binary);
        if (!in) return reply_error(res, 404, "文件不存在");
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Content-Disposition", "attachment");
        res.set_content(bytes, "application/octet-stream");
    });

    server.Post("/api/agent/relay/p", [&relay](const httplib::Request& req, httplib::Response& res) {
        auto body = json_object_body(req.body);
        if (!body) return reply_error(res, 400, "请求格式错误");
        const Json& msg = (*body)["msg"];
        if (!msg.is_object() && !msg.is_string()) return reply_error(res, 400, "需要 msg");
        std::string text =
            msg.is_string() ? msg.get<std::string>() : msg.dump(-1, ' ', false, Json::error_handler_t::replace);
        auto r = relay.phone_send(str(*body, "sid"), str(*body, "k"), text);
        if (!r) return reply_relay_error(res, r.error());
        reply_json(res, 200, {{"ok", true}});
    });

    server.Get("/api/agent/relay/p", [&relay](const httplib::Request& req, httplib::Response& res) {
        reply_msgs(res, relay.phone_poll(req.get_param_value("sid"), req.get_param_value("k"), wait_param(req)));
    });

    // The phone hands over a file as the raw body; the desktop hears of it as a "file" message.
    server.Post("/api/agent/relay/up", [&ctx, &relay](const httplib::Request& req, httplib::Response& res,
                                                      const httplib::ContentReader& reader) {
        // The session is checked before a byte of the body is read: strangers cannot make the
        // service take in 25 MiB each.
        if (!relay.valid_session(req.get_param_value("sid"), req.get_param_value("k")))
            return reply_relay_error(res, RelayError::BadKey);
        GatePass pass(ctx.uploads);
        if (!pass) return reply_error(res, 503, "服务器繁忙，请稍后重试");
        auto bytes = read_body(reader, 25 << 20);
        if (!bytes) return reply_error(res, 413, "文件过大（上限 25MB）");
        std::string name = trim(req.get_param_value("name")).substr(0, 180);
        if (name.empty() || !valid_utf8(name)) name = "file";
        auto id = relay.add_file(req.get_param_value("sid"), req.get_param_value("k"), name, *bytes);
        if (!id) return reply_relay_error(res, id.error());
        reply_json(res, 200, {{"ok", true}, {"id", *id}});
    });

    server.Get("/remote", [](const httplib::Request&, httplib::Response& res) {
        if (!qv_cloud_mobile_page_present) {
            res.status = 404;
            return res.set_content("phone page not built into this server\n", "text/plain; charset=utf-8");
        }
        // The address carries the session key: never let it leak to other sites.
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Frame-Options", "DENY");
        res.set_content(qv_cloud_mobile_page, static_cast<size_t>(qv_cloud_mobile_page_end - qv_cloud_mobile_page),
                        "text/html; charset=utf-8");
    });
}

}  // namespace qvc
