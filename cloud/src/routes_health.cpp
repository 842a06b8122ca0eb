// What a load balancer asks before sending traffic here: is this instance serving, and can
// it reach its database.
#include "context.h"

namespace qvc {

void add_health_routes(httplib::Server& server, Context& ctx) {
    server.Get("/health", [&ctx](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        if (ctx.stopping) {
            res.set_header("Retry-After", "1");
            return reply_json(res, 503, {{"ok", false}, {"status", "stopping"}});
        }
        auto rows = ctx.db->query("SELECT COUNT(*) FROM schema_version");
        if (!rows) return reply_json(res, 503, {{"ok", false}, {"status", "database unreachable"}});
        reply_json(res, 200,
                   {{"ok", true},
                    {"status", "serving"},
                    {"database", ctx.db->dialect() == Dialect::Postgres ? "postgresql" : "sqlite"}});
    });
}

}  // namespace qvc
