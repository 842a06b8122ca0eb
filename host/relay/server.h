#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "relay/request.h"

namespace qv::relay {

struct ServerOptions {
    std::string address = "0.0.0.0";
    uint16_t port = 32100;
    // Everything a connection does (request in, answer out) must fit in this time.
    std::chrono::milliseconds deadline{10'000};
    // At this many open connections a new one pushes out the oldest, which is most
    // likely an idle or stalled peer.
    size_t max_connections = 256;
    uint64_t max_body = 1 << 20;
};

// Maps a complete request to the bytes sent back.
using Answer = std::function<std::string(const RequestHead& head, std::string body)>;

// One request per connection over plain TCP. Runs on a thread of its own from
// start() until it is destroyed.
class RelayServer {
public:
    static std::expected<std::unique_ptr<RelayServer>, std::string> start(const ServerOptions& options, Answer answer);
    ~RelayServer();
    uint16_t port() const;

    struct Impl;

private:
    explicit RelayServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace qv::relay
