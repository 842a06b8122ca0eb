#include "app/app.h"
#include "bridge/dispatcher.h"
#include "bridge/domains.h"
#include "tools/mcp.h"

namespace qv {
namespace {

Result mcp_call(const Args& args, App&) {
    auto a = args.record("args");
    tools::McpRequest request{a.str("command"), a.str_list("args"), a.str_map("env"),
                              a.str("method"), a.any("mcp_params"), a.opt_u64("timeout_secs")};
    return tools::mcp_call(request);
}

}  // namespace

void register_tools_commands(CommandTable& table) {
    table.add("mcp_call", mcp_call);
}

}  // namespace qv
