#include <algorithm>
#include <mutex>

#include "app/app.h"
#include "bridge/dispatcher.h"
#include "bridge/domains.h"
#include "tools/desktop.h"
#include "tools/download.h"
#include "tools/mcp.h"
#include "tools/mcp_questions.h"
#include "tools/mcp_sessions.h"
#include "tools/screen_elements.h"

namespace qv {
namespace {

// A server's question goes to the Page as an event; the Page answers with mcp_elicitation_answer.
tools::McpSessions& sessions(App& app) {
    static std::once_flag set_up;
    auto& s = app.domain_state<tools::McpSessions>();
    std::call_once(set_up, [&] {
        auto& questions = app.domain_state<tools::McpQuestions>();
        s.set_asker(
            [&app, &questions](const std::string& server, const Json& params, std::function<void(Json)> answer) {
                auto id = questions.add(std::move(answer));
                app.emit("mcp://elicitation", {{"id", id},
                                               {"server", server},
                                               {"message", params.value("message", std::string())},
                                               {"requestedSchema", params.value("requestedSchema", Json::object())}});
            });
        app.add_shutdown_step([&s] { s.stop_all(); });
    });
    return s;
}

Result mcp_call(const Args& args, App& app) {
    auto a = args.record("args");
    auto server = a.opt_str("server");
    if (!server) {
        tools::McpRequest request{a.str("command"), a.str_list("args"),   a.str_map("env"),
                                  a.str("method"),  a.take("mcp_params"), a.opt_u64("timeout_secs")};
        return tools::mcp_call(std::move(request));
    }
    auto spec = tools::mcp_server_spec(a.raw());
    uint64_t secs = std::clamp<uint64_t>(a.opt_u64("timeout_secs").value_or(60), 5, 10'000'000);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(secs);
    return sessions(app).call(spec, a.str("method"), a.take("mcp_params"), deadline);
}

Result mcp_status(const Args&, App& app) { return sessions(app).status(); }
Result mcp_log(const Args& args, App& app) {
    return Json(sessions(app).log(args.str("server"), std::min<uint64_t>(args.u64("lines"), 400)));
}
Result mcp_stop(const Args& args, App& app) {
    sessions(app).stop(args.str("server"));
    return Json(nullptr);
}
Result mcp_restart(const Args& args, App& app) {
    sessions(app).restart(args.str("server"));
    return Json(nullptr);
}
Result mcp_elicitation_answer(const Args& args, App& app) {
    bool waiting = app.domain_state<tools::McpQuestions>().answer(args.str("id"), args.any("result"));
    return Json(waiting);
}

// The Page hands over its whole server list whenever it changes: a server removed or
// changed there is stopped here at once, with its process tree.
Result mcp_sync(const Args& args, App& app) {
    const Json& list = args.any("servers");
    if (!list.is_array()) return std::unexpected(std::string("invalid args `servers` for command `mcp_sync`"));
    std::vector<tools::McpServerSpec> specs;
    for (const auto& s : list)
        if (s.is_object() && s.contains("server")) specs.push_back(tools::mcp_server_spec(s));
    sessions(app).sync(specs);
    return Json(nullptr);
}

Result download_file(const Args& args, App& app) {
    return tools::download_file(app, args.str("url"), args.opt_str("filename"));
}

Result screen_capture(const Args&, App&) { return tools::screen_capture(); }
Result screen_ocr(const Args& args, App&) { return tools::screen_ocr(args.str("path")); }
Result input_click(const Args& args, App&) {
    return tools::input_click(args.i32("x"), args.i32("y"), args.boolean("double"));
}
Result input_keys(const Args& args, App&) { return tools::input_keys(args.str("keys")); }
Result screen_ocr_boxes(const Args& args, App&) {
    const Json& raw = args.raw();
    std::optional<platform::ScreenRect> region;
    if (!raw.at("x").is_null() || !raw.at("y").is_null() || !raw.at("w").is_null() || !raw.at("h").is_null()) {
        auto at = [&](const char* key) { return raw.at(key).is_null() ? 0 : args.i32(key); };
        region = platform::ScreenRect{at("x"), at("y"), at("w"), at("h")};
    }
    return tools::screen_ocr_boxes(args.opt_str("path").value_or(""), region);
}
Result screen_elements(const Args& args, App&) { return tools::screen_elements(args.opt_str("window").value_or("")); }
Result input_click_element(const Args& args, App&) {
    return tools::input_click_element(args.str("id"), args.boolean("double"));
}
Result windows_list(const Args&, App&) { return tools::windows_list(); }
Result start_voice_typing(const Args&, App&) { return tools::start_voice_typing(); }

}  // namespace

void register_tools_commands(CommandTable& table) {
    table.add("mcp_call", mcp_call);
    table.add("mcp_status", mcp_status);
    table.add("mcp_log", mcp_log);
    table.add("mcp_stop", mcp_stop);
    table.add("mcp_restart", mcp_restart);
    table.add("mcp_sync", mcp_sync);
    table.add("mcp_elicitation_answer", mcp_elicitation_answer);
    table.add("download_file", download_file);
    table.add("screen_capture", screen_capture);
    table.add("screen_ocr", screen_ocr);
    table.add("input_click", input_click);
    table.add("input_keys", input_keys);
    table.add("windows_list", windows_list);
    table.add("screen_ocr_boxes", screen_ocr_boxes);
    table.add("screen_elements", screen_elements);
    table.add("input_click_element", input_click_element);
    table.add("start_voice_typing", start_voice_typing);
}

}  // namespace qv
