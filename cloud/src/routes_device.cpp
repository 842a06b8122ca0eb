// Device login: the desktop polls with a code it made up; a browser signed in on the
// login page approves that code, and the next poll hands the desktop a fresh token.
#include "context.h"
#include "crypto.h"

namespace qvc {

// Kept outside the anonymous namespace so that it links to its definition elsewhere in qvc. On
// nullopt the login route shows error to the user and replies with status.
std::optional<User> limited_password_login(Context& ctx, const std::string& email, const std::string& password,
                                           const httplib::Request& req, std::string& error, int& status);

namespace {

constexpr const char* kCookie = "qv_web";

std::string cookie_token(const httplib::Request& req) {
    std::string header = req.get_header_value("Cookie");
    std::string needle = std::string(kCookie) + "=";
    size_t pos = 0;
    while ((pos = header.find(needle, pos)) != std::string::npos) {
        if (pos == 0 || header[pos - 1] == ' ' || header[pos - 1] == ';') {
            size_t start = pos + needle.size();
            size_t end = header.find(';', start);
            return header.substr(start, end == std::string::npos ? std::string::npos : end - start);
        }
        pos += needle.size();
    }
    return {};
}

std::string csrf_for(const Context& ctx, const std::string& session) {
    return token_digest(ctx.page_secret + ":" + session);
}

void reply_page(httplib::Response& res, int status, const std::string& title, const std::string& body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_content(
        "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
            html_escape(title) +
            "</title><style>body{font-family:system-ui,sans-serif;background:#f6f5f1;color:#1a1a18;"
            "display:flex;justify-content:center;padding:48px 16px}main{background:#fff;border-radius:14px;"
            "padding:28px;max-width:360px;width:100%;box-shadow:0 2px 12px rgba(0,0,0,.06)}h1{font-size:20px}"
            "label{display:block;margin:12px 0 4px;font-size:14px}input{width:100%;box-sizing:border-box;"
            "padding:10px;border:1px solid #ccc;border-radius:8px}button{margin-top:18px;width:100%;"
            "padding:11px;border:0;border-radius:8px;background:#1a1a18;color:#fff;font-size:15px}"
            ".err{color:#c0392b}.muted{color:#777;font-size:13px}code{word-break:break-all}</style></head>"
            "<body><main><h1>" +
            html_escape(title) + "</h1>" + body + "</main></body></html>",
        "text/html; charset=utf-8");
}

std::string code_line(const std::string& code) {
    return "<p class=\"muted\">设备码：<code>" + html_escape(code.substr(0, 8)) + "…</code></p>";
}

void sign_in_page(httplib::Response& res, int status, const std::string& code, const std::string& error) {
    std::string body = "<p>登录 Quvera 账号，以允许桌面端设备登录。</p>" + code_line(code);
    if (!error.empty()) body += "<p class=\"err\">" + html_escape(error) + "</p>";
    body += "<form method=\"post\" action=\"/login\"><input type=\"hidden\" name=\"device\" value=\"" +
            html_escape(code) +
            "\"><label for=\"e\">邮箱</label><input id=\"e\" name=\"email\" type=\"email\" autocomplete=\"username\" "
            "required>"
            "<label for=\"p\">密码</label><input id=\"p\" name=\"password\" type=\"password\" "
            "autocomplete=\"current-password\" required><button type=\"submit\">登录并授权此设备</button></form>";
    reply_page(res, status, "登录 Quvera", body);
}

void approve_page(httplib::Response& res, const Context& ctx, const User& user, const std::string& session,
                  const std::string& code) {
    std::string body = "<p>以 <b>" + html_escape(user.name) + "</b>（" + html_escape(user.email) +
                       "）的身份允许这台设备登录？</p>" + code_line(code) +
                       "<p class=\"muted\">只有在你刚刚从自己的 Quvera 桌面端发起登录时才允许。</p>"
                       "<form method=\"post\" action=\"/login\"><input type=\"hidden\" name=\"device\" value=\"" +
                       html_escape(code) + "\"><input type=\"hidden\" name=\"csrf\" value=\"" + csrf_for(ctx, session) +
                       "\"><button type=\"submit\">允许此设备登录</button></form>";
    reply_page(res, 200, "授权设备登录", body);
}

void done_page(httplib::Response& res) {
    reply_page(res, 200, "设备已登录",
               "<p>授权成功。回到 Quvera 桌面端，它会自动进入。</p><p class=\"muted\">现在可以关闭此页面。</p>");
}

void expired_page(httplib::Response& res) {
    reply_page(res, 410, "登录请求已过期", "<p>此登录链接已失效或已使用，请回到 Quvera 桌面端重新发起登录。</p>");
}

}  // namespace

void add_device_routes(httplib::Server& server, Context& ctx) {
    server.Get("/api/device/poll", [&ctx](const httplib::Request& req, httplib::Response& res) {
        std::string code = req.get_param_value("code");
        if (!DeviceLogins::valid_code(code)) return reply_json(res, 200, {{"status", "expired"}});
        switch (ctx.devices->touch(code, ctx.client(req))) {
            case DeviceLogins::State::Expired: return reply_json(res, 200, {{"status", "expired"}});
            case DeviceLogins::State::Pending: return reply_json(res, 200, {{"status", "pending"}});
            case DeviceLogins::State::Approved: break;
        }
        auto user_id = ctx.devices->take_approval(code);
        auto user = user_id ? ctx.accounts->find_by_id(*user_id) : std::nullopt;
        if (!user) return reply_json(res, 200, {{"status", "expired"}});
        auto token = ctx.accounts->issue_token(user->id, TokenKind::Api);
        if (!token) return reply_error(res, 500, "登录失败，请稍后重试");
        reply_json(res, 200, {{"status", "ok"}, {"token", *token}, {"name", user->name}});
    });

    server.Get("/login", [&ctx](const httplib::Request& req, httplib::Response& res) {
        std::string code = req.get_param_value("device");
        if (!DeviceLogins::valid_code(code))
            return reply_page(res, 400, "登录链接无效", "<p>请从 Quvera 桌面端重新打开登录页。</p>");
        if (ctx.devices->touch(code, ctx.client(req)) != DeviceLogins::State::Pending) return expired_page(res);
        std::string session = cookie_token(req);
        if (auto user = ctx.accounts->user_for_token(session, TokenKind::Web))
            return approve_page(res, ctx, *user, session, code);
        sign_in_page(res, 200, code, "");
    });

    server.Post("/login", [&ctx](const httplib::Request& req, httplib::Response& res) {
        auto form = parse_form(req.body);
        std::string code = form["device"];
        if (!DeviceLogins::valid_code(code))
            return reply_page(res, 400, "登录链接无效", "<p>请从 Quvera 桌面端重新打开登录页。</p>");
        if (ctx.devices->touch(code, ctx.client(req)) != DeviceLogins::State::Pending) return expired_page(res);

        if (form.contains("email")) {
            std::string error;
            int status = 401;
            auto user = limited_password_login(ctx, form["email"], form["password"], req, error, status);
            if (!user) return sign_in_page(res, status, code, error);
            auto web = ctx.accounts->issue_token(user->id, TokenKind::Web);
            if (!web) return sign_in_page(res, 500, code, "登录失败，请稍后重试");
            res.set_header("Set-Cookie", std::string(kCookie) + "=" + *web +
                                             "; Path=/login; HttpOnly; SameSite=Lax; Max-Age=604800" +
                                             (ctx.over_https(req) ? "; Secure" : ""));
            if (!ctx.devices->approve(code, user->id, ctx.client(req))) return expired_page(res);
            return done_page(res);
        }

        std::string session = cookie_token(req);
        auto user = ctx.accounts->user_for_token(session, TokenKind::Web);
        if (!user) return sign_in_page(res, 401, code, "登录已过期，请重新登录");
        if (!constant_time_equal(form["csrf"], csrf_for(ctx, session)))
            return reply_page(res, 403, "请求无效", "<p>请重新打开登录链接后再授权。</p>");
        if (!ctx.devices->approve(code, user->id, ctx.client(req))) return expired_page(res);
        done_page(res);
    });
}

}  // namespace qvc
