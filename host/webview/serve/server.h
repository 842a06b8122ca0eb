#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "webview/assets.h"

namespace qv {

class App;
class Dispatcher;

inline constexpr uint16_t kDefaultServePort = 32110;

// Browser mode: serves the embedded Page on loopback and carries the shell over one
// WebSocket per page. Only a page that knows the per-process token, from our own
// origin, addressed by a loopback Host header, may drive the Host.
class ServeServer {
public:
    struct Options {
        uint16_t port = kDefaultServePort;  // 0 picks a free one
        std::string token;                  // empty: a random one
        int io_threads = 2;
    };

    static std::unique_ptr<ServeServer> create(App& app, Dispatcher& dispatcher, AssetStore assets, Options options,
                                               std::string& error);
    virtual ~ServeServer() = default;

    virtual uint16_t port() const = 0;
    virtual const std::string& token() const = 0;
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port()) + "/#t=" + token(); }

    // Serves until stop() is called from another thread.
    virtual void run() = 0;
    virtual void stop() = 0;
};

}  // namespace qv
