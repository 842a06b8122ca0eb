#include "app/app.h"
#include "bridge/dispatcher.h"
#include "bridge/domains.h"
#include "tools/download.h"
#include "tools/mcp.h"

namespace qv {
namespace {

Result mcp_call(const Args& args, App&) {
    auto a = args.record("args");
    tools::McpRequest request{a.str("command"), a.str_list("args"), a.str_map("env"),
                              a.str("method"), a.any("mcp_params"), a.opt_u64("timeout_secs")};
    return tools::mcp_call(request);
}

Result download_file(const Args& args, App& app) {
    return tools::download_file(app, args.str("url"), args.opt_str("filename"));
}

}  // namespace

void register_tools_commands(CommandTable& table) {
    table.add("mcp_call", mcp_call);
    table.add("download_file", download_file);
}

}  // namespace qv
