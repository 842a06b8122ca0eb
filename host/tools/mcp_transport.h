#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/json.h"
#include "tools/mcp_log.h"

namespace qv::tools {

using McpClock = std::chrono::steady_clock;

// How a configured server is reached: a program over its standard streams, or a URL.
struct McpServerConfig {
    std::string command;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string url;
    std::map<std::string, std::string> headers;
    // Names whose values live in the credential store: variable or header -> credential key.
    std::map<std::string, std::string> secret_env;
    std::map<std::string, std::string> secret_headers;
    bool operator==(const McpServerConfig&) const = default;
};

// What a transport hands back, from its own threads.
struct McpInbound {
    std::function<void(Json message)> message;
    // A message longer than the bound: its size, and its first and last bytes (the id is in one of them).
    std::function<void(size_t bytes, std::string head, std::string tail)> oversized;
    // Once, when the transport ends by itself (the process exited, the output closed).
    std::function<void(std::string reason)> closed;
};

// Per-message headers a transport of the web adds (version, method, session).
struct McpHttpState {
    std::string protocol_version;
    std::string session_id;
};

class McpTransport {
public:
    virtual ~McpTransport() = default;
    // Delivers one message before `deadline`; answers arrive through the inbound callbacks.
    virtual std::expected<void, std::string> send(Json message, McpClock::time_point deadline) = 0;
    // Ends it now: the process tree is killed, requests under way are abandoned.
    virtual void stop() = 0;
    virtual std::optional<uint32_t> pid() const { return std::nullopt; }
    // The version the transport announces with each message, once negotiated.
    virtual void set_protocol_version(const std::string&) {}
};

struct McpTransportOptions {
    size_t max_message_bytes = 64u << 20;
};

// Secrets already taken from the credential store (never part of the configuration).
struct McpSecrets {
    std::map<std::string, std::string> env;
    std::map<std::string, std::string> headers;
};

std::expected<std::unique_ptr<McpTransport>, std::string> start_stdio_transport(const McpServerConfig& config,
                                                                                const McpSecrets& secrets,
                                                                                McpInbound inbound,
                                                                                std::shared_ptr<LogTail> log,
                                                                                McpTransportOptions options);

std::expected<std::unique_ptr<McpTransport>, std::string> start_http_transport(const McpServerConfig& config,
                                                                               const McpSecrets& secrets,
                                                                               McpInbound inbound,
                                                                               std::shared_ptr<LogTail> log,
                                                                               McpTransportOptions options);

}  // namespace qv::tools
