// The account's metered usage and its points balance.
#include "context.h"

namespace qvc {

// The handlers keep a reference to ctx, so it must outlive the server.
void add_usage_routes(httplib::Server& server, Context& ctx) {
    server.Get("/api/usage", [&ctx](const httplib::Request& req, httplib::Response& res) {
        auto user = ctx.api_user(req);
        if (!user) return reply_error(res, 401, "未登录或登录已过期");
        auto summary = ctx.ledger->summary(user->id);
        // A failed ledger read is a 500, never an empty summary.
        if (!summary) return reply_error(res, 500, "用量读取失败");
        reply_json(res, 200, *summary);
    });

    server.Get("/api/cards/info", [&ctx](const httplib::Request& req, httplib::Response& res) {
        auto user = ctx.api_user(req);
        if (!user) return reply_error(res, 401, "未登录或登录已过期");
        // The balance comes from the user object api_user returned, without touching the ledger.
        reply_json(res, 200, {{"ok", true}, {"points", user->points}});
    });
}

}  // namespace qvc
