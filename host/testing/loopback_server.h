#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/gate.h"

namespace qv::test {

struct Request {
    std::string method;
    std::string path;  // without the query
    std::string query;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // The value of a header (name in any case), or empty.
    std::string header(std::string_view name) const;
};

// Where a streamed answer writes its body; false once the client is gone.
class BodyWriter {
public:
    virtual ~BodyWriter() = default;
    virtual bool write(std::string_view bytes) = 0;
};

struct Reply {
    int status = 200;
    std::string body;
    std::string type = "application/octet-stream";
    std::vector<std::pair<std::string, std::string>> headers;
    // When set, the body is written by this instead of `body`, piece by piece as it
    // likes (it may wait on a Gate in between). With `length` the answer announces that
    // Content-Length, and a writer that stops short leaves the client with a cut body;
    // without it the answer is chunked.
    std::function<void(BodyWriter&)> stream;
    std::optional<uint64_t> length;
};

// Real HTTP/1.1 on 127.0.0.1 at a free port, for clients under test. Answers come from
// handlers by path (404 elsewhere), go out byte for byte as given (never compressed) and
// each connection carries one request. Handlers may be set or replaced at any time.
class LoopbackServer {
public:
    using Handler = std::function<Reply(const Request&)>;

    LoopbackServer();
    ~LoopbackServer();  // opens every gate first, so no stalled answer holds it up
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    uint16_t port() const;
    // "http://127.0.0.1:PORT" followed by `path`.
    std::string url(std::string_view path = "") const;

    void on(std::string path, Handler handler);
    void on(std::string path, Reply fixed);
    // A gate that lives as long as the server, for handlers to stall on.
    Gate& gate();
    // How many requests asked for `path` so far, answered or not.
    size_t requests(std::string_view path) const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace qv::test
