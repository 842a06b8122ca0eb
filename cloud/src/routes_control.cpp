// The control plane: the operator's snapshot (control.json in the data folder) with the
// caller's balance and inbox, client events, and inbox read states.
#include <fstream>
#include <regex>

#include "context.h"

namespace qvc {

namespace {

constexpr uintmax_t kControlFileMax = 1 << 20;
// Counted as a range of ids behind the newest one, not as a row count.
constexpr int64_t kEventsKept = 10000;
// Applies to the payload as serialized again for storage, not to the bytes received.
constexpr size_t kEventPayloadMax = 8 << 10;

Json default_snapshot() {
    Json models = Json::array();
    models.push_back({{"model_id", "norvel-2.1-turbo"},
                      {"name", "Norvel-2.1 Turbo"},
                      {"status", "active"},
                      {"context_window", 1000000}});
    models.push_back({{"model_id", "norvel-2.1-pro"},
                      {"name", "Norvel-2.1 Pro"},
                      {"status", "active"},
                      {"context_window", 1000000}});
    models.push_back({{"model_id", "norvel-2.1-beta"},
                      {"name", "Norvel-2.1 beta · 3.8M 上下文"},
                      {"status", "active"},
                      {"context_window", 3800000}});
    return Json{{"config_revision", 1},
                {"models", models},
                {"feature_flags", Json::array()},
                {"remote_config", Json::object()}};
}

// The operator's snapshot, or the defaults when there is none; an unreadable file is an error.
std::expected<Json, std::string> load_snapshot(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return default_snapshot();
    if (std::filesystem::file_size(file, ec) > kControlFileMax) return std::unexpected("control.json is too large");
    std::ifstream in(file, std::ios::binary);
    Json j = Json::parse(in, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::unexpected("control.json is not a JSON object");
    return j;
}

// Whose read states apply: the signed-in account, else the installation, else nobody.
std::string state_owner(const std::optional<User>& user, const httplib::Request& req) {
    if (user) return "u:" + std::to_string(user->id);
    static const std::regex pattern(R"(^[\w-]{8,64}$)");
    std::string inst = req.get_header_value("X-Quve-Installation");
    if (std::regex_match(inst, pattern)) return "i:" + inst;
    return {};
}

std::expected<Json, std::string> inbox(Db& db, const std::optional<User>& user, const std::string& owner) {
    auto rows = db.query("SELECT n.id, n.type, n.title, n.body, " + db.utc_iso("n.created_at") +
                             ", "
                             "n.payload, COALESCE(s.state, 'unseen') FROM notifications n "
                             "LEFT JOIN notification_state s ON s.notification_id = n.id AND s.owner = ? "
                             "WHERE n.user_id IS NULL OR n.user_id = ? ORDER BY n.created_at DESC LIMIT 100",
                         {owner, user ? DbValue(user->id) : DbValue(nullptr)});
    if (!rows) return std::unexpected(rows.error());
    Json list = Json::array();
    for (const auto& r : *rows) {
        Json e{{"id", r.s(0)},   {"type", r.s(1)},       {"title", r.s(2)},
               {"body", r.s(3)}, {"created_at", r.s(4)}, {"state", r.s(6)}};
        if (!r.is_null(5)) e["payload"] = r.s(5);
        list.push_back(std::move(e));
    }
    return list;
}

}  // namespace

void add_control_routes(httplib::Server& server, Context& ctx) {
    server.Get("/api/control/v1/bootstrap", [&ctx](const httplib::Request& req, httplib::Response& res) {
        auto snapshot = load_snapshot(ctx.data_dir / "control.json");
        if (!snapshot) {
            std::fprintf(stderr, "quvera-cloud: %s\n", snapshot.error().c_str());
            return reply_error(res, 500, "控制面配置无效");
        }
        // An expired or wrong token still gets the public snapshot, just without account data.
        auto user = ctx.api_user(req);
        auto entries = inbox(*ctx.db, user, state_owner(user, req));
        if (!entries) return reply_error(res, 500, "控制面暂不可用");
        Json snap = std::move(*snapshot);
        snap["inbox"] = std::move(*entries);
        if (user)
            snap["balance"] = {{"total", user->points}, {"promotional", 0}};
        else
            snap.erase("balance");
        reply_json(res, 200, snap);
    });

    server.Post("/api/control/v1/events", [&ctx](const httplib::Request& req, httplib::Response& res) {
        auto body = json_object_body(req.body);
        if (!body || !(*body)["type"].is_string()) return reply_error(res, 400, "缺少事件类型");
        std::string type = (*body)["type"];
        if (type.empty() || type.size() > 64) return reply_error(res, 400, "事件类型无效");
        Json payload = body->contains("payload") ? (*body)["payload"] : Json::object();
        if (!payload.is_object()) return reply_error(res, 400, "payload 必须是对象");
        std::string stored = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
        if (stored.size() > kEventPayloadMax) return reply_error(res, 413, "payload 过大");
        auto user = ctx.api_user(req);
        std::string inst = req.get_header_value("X-Quve-Installation").substr(0, 64);
        auto r = ctx.db->exec("INSERT INTO events (at_ms, installation, user_id, type, payload) VALUES (?, ?, ?, ?, ?)",
                              {ctx.clock(), inst, user ? DbValue(user->id) : DbValue(nullptr), type, stored});
        if (!r) return reply_error(res, 500, "事件记录失败");
        (void)ctx.db->exec("DELETE FROM events WHERE id <= (SELECT MAX(id) FROM events) - ?", {kEventsKept});
        (void)ctx.db->exec(
            "DELETE FROM events WHERE id IN (SELECT id FROM (SELECT id, SUM(" + ctx.db->byte_length("payload") +
                " + LENGTH(type)) "
                "OVER (ORDER BY id DESC) AS newer FROM events WHERE installation = ?) AS sized WHERE newer > ?)",
            {inst, ctx.event_bytes_per_installation});
        (void)ctx.db->exec("DELETE FROM events WHERE id IN (SELECT id FROM (SELECT id, SUM(" +
                               ctx.db->byte_length("payload") +
                               " + LENGTH(type)) "
                               "OVER (ORDER BY id DESC) AS newer FROM events) AS sized WHERE newer > ?)",
                           {ctx.event_bytes_total});
        reply_json(res, 200, {{"ok", true}});
    });

    server.Post("/api/control/v1/notifications/state", [&ctx](const httplib::Request& req, httplib::Response& res) {
        auto body = json_object_body(req.body);
        if (!body || !(*body)["notification_id"].is_string() || !(*body)["state"].is_string())
            return reply_error(res, 400, "需要 notification_id 和 state");
        std::string id = (*body)["notification_id"], state = (*body)["state"];
        static const std::regex state_pattern("^[a-z_]{1,16}$");
        if (!std::regex_match(state, state_pattern)) return reply_error(res, 400, "state 无效");
        auto user = ctx.api_user(req);
        std::string owner = state_owner(user, req);
        if (owner.empty()) return reply_error(res, 400, "缺少账号或安装标识");
        auto visible = ctx.db->query("SELECT 1 FROM notifications WHERE id = ? AND (user_id IS NULL OR user_id = ?)",
                                     {id, user ? DbValue(user->id) : DbValue(nullptr)});
        if (!visible) return reply_error(res, 500, "状态保存失败");
        if (visible->empty()) return reply_error(res, 404, "通知不存在");
        auto r = ctx.db->exec(
            "INSERT INTO notification_state (notification_id, owner, state) VALUES (?, ?, ?) "
            "ON CONFLICT (notification_id, owner) DO UPDATE SET state = excluded.state",
            {id, owner, state});
        if (!r) return reply_error(res, 500, "状态保存失败");
        reply_json(res, 200, {{"ok", true}});
    });
}

}  // namespace qvc
