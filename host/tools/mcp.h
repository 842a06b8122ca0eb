#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bridge/json.h"

namespace qv::tools {

struct McpRequest {
    std::string command;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;  // added to the Host's environment
    std::string method;
    Json params = Json::object();
    std::optional<uint64_t> timeout_secs;  // absent: 60; below 5: 5
};

// One MCP exchange over a fresh server process: handshake, the one request, its
// response. The server is killed (with everything it started) when the call ends.
// A JSON-RPC error answer is a successful result; failures of the exchange are errors.
// Every write and read keeps to the one deadline of the call. `request.params` is moved
// into the request line, never copied.
Result mcp_call(McpRequest request);

}  // namespace qv::tools
