// Password login, the account record and the avatar.
#include <optional>
#include <thread>

#include "context.h"
#include "crypto.h"

namespace qvc {

namespace {

constexpr size_t kAvatarMaxBytes = 384 << 10;

Json account_json(const User& u) {
    return Json{
        {"ok", true}, {"name", u.name}, {"email", u.email}, {"avatar", Accounts::avatar_path(u)}, {"points", u.points}};
}

}  // namespace

// Shared with the device login page: checks the rate limits, then the password. An address
// with too many failures is refused; an account with too many failures is only slowed down,
// since its failures may well be someone else's. The password is checked before anything is
// refused on the account's behalf, so the owner's correct password always gets in, later
// than usual: only strangers' wrong guesses compete for the bounded delayed slots, and when
// those are taken a wrong guess is refused at once (still counted against its address).
std::optional<User> limited_password_login(Context& ctx, const std::string& email, const std::string& password,
                                           const httplib::Request& req, std::string& error, int& status) {
    std::string account_key = "acct:" + normalize_email(email);
    std::string address_key = "addr:" + ctx.client(req);
    if (ctx.login_by_address->blocked(address_key)) {
        status = 429;
        error = "登录尝试过于频繁，请 15 分钟后再试";
        return std::nullopt;
    }
    bool slowed = ctx.login_by_account->blocked(account_key);
    auto user = ctx.accounts->check_password(email, password);
    if (user) {
        // Nobody but the owner can make this answer, so waiting here ties up no more threads than
        // the owner's own logins.
        if (slowed) std::this_thread::sleep_for(ctx.limited_login_delay);
        ctx.login_by_account->clear(account_key);
        return user;
    }
    ctx.login_by_account->record_failure(account_key);
    ctx.login_by_address->record_failure(address_key);
    if (slowed) {
        GatePass slot(*ctx.delayed_logins);
        if (!slot) {
            status = 429;
            error = "登录尝试过于频繁，请稍后再试";
            return std::nullopt;
        }
        std::this_thread::sleep_for(ctx.limited_login_delay);
    }
    status = 401;
    error = "邮箱或密码错误";
    return std::nullopt;
}

void add_account_routes(httplib::Server& server, Context& ctx) {
    server.Post("/api/auth/login", [&ctx](const httplib::Request& req, httplib::Response& res) {
        auto body = json_object_body(req.body);
        if (!body) return reply_error(res, 400, "请求格式错误");
        std::string email = trim(body->value("email", ""));
        std::string password = body->contains("pwd") ? body->value("pwd", "") : body->value("password", "");
        if (email.empty() || password.empty()) return reply_error(res, 400, "请输入邮箱和密码");
        if (email.size() > 254 || password.size() > 256) return reply_error(res, 401, "邮箱或密码错误");
        std::string error;
        int status = 401;
        auto user = limited_password_login(ctx, email, password, req, error, status);
        if (!user) return reply_error(res, status, error);
        auto token = ctx.accounts->issue_token(user->id, TokenKind::Api);
        if (!token) return reply_error(res, 500, "登录失败，请稍后重试");
        Json answer = account_json(*user);
        answer["token"] = *token;
        reply_json(res, 200, answer);
    });

    server.Get("/api/me", [&ctx](const httplib::Request& req, httplib::Response& res) {
        auto user = ctx.api_user(req);
        if (!user) return reply_error(res, 401, "未登录或登录已过期");
        reply_json(res, 200, account_json(*user));
    });

    server.Post("/api/agent/avatar", [&ctx](const httplib::Request& req, httplib::Response& res) {
        auto user = ctx.api_user(req);
        if (!user) return reply_error(res, 401, "请先登录平台账号");
        auto body = json_object_body(req.body);
        if (!body || !(*body)["data"].is_string()) return reply_error(res, 400, "缺少头像数据");
        std::string data = (*body)["data"].get<std::string>();
        auto comma = data.find(',');
        if (!data.starts_with("data:image/") || comma == std::string::npos ||
            data.compare(comma - 7, 7, ";base64") != 0)
            return reply_error(res, 400, "头像必须是图片的 data 地址");
        auto bytes = base64_decode(std::string_view(data).substr(comma + 1));
        if (!bytes || bytes->empty()) return reply_error(res, 400, "头像数据无法解码");
        if (bytes->size() > kAvatarMaxBytes) return reply_error(res, 413, "头像过大");
        auto mime = image_mime(*bytes);
        if (!mime) return reply_error(res, 400, "只支持 JPEG、PNG 或 WebP 图片");
        auto path = ctx.accounts->set_avatar(user->id, *mime, *bytes);
        if (!path) return reply_error(res, 500, "上传失败");
        reply_json(res, 200, {{"ok", true}, {"avatar", *path}});
    });

    server.Get(R"(/avatars/([0-9a-f]{32}))", [&ctx](const httplib::Request& req, httplib::Response& res) {
        auto pic = ctx.accounts->avatar(req.matches[1].str());
        if (!pic) return reply_error(res, 404, "没有头像");
        res.set_header("Cache-Control", "public, max-age=86400");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Content-Security-Policy", "default-src 'none'");
        res.set_content(pic->second, pic->first);
    });
}

}  // namespace qvc
