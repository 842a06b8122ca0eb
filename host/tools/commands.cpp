#include "app/app.h"
#include "bridge/dispatcher.h"
#include "bridge/domains.h"
#include "tools/desktop.h"
#include "tools/download.h"
#include "tools/mcp.h"
#include "tools/screen_elements.h"

namespace qv {
namespace {

Result mcp_call(const Args& args, App&) {
    auto a = args.record("args");
    tools::McpRequest request{a.str("command"), a.str_list("args"), a.str_map("env"),
                              a.str("method"), a.take("mcp_params"), a.opt_u64("timeout_secs")};
    return tools::mcp_call(std::move(request));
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
