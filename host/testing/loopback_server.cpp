#include "testing/loopback_server.h"

#include <strings.h>

#include <list>
#include <map>
#include <mutex>
#include <thread>

#include <httplib.h>

namespace qv::test {

std::string Request::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
    return {};
}

namespace {

class SinkWriter : public BodyWriter {
public:
    explicit SinkWriter(httplib::DataSink& sink) : m_sink(sink) {}
    bool write(std::string_view bytes) override { return m_sink.write(bytes.data(), bytes.size()); }

private:
    httplib::DataSink& m_sink;
};

Request request_of(const httplib::Request& req) {
    Request out{.method = req.method, .path = req.path, .body = req.body};
    auto mark = req.target.find('?');
    // Taken from the raw target, so escapes stay undecoded: "/a?x=%20" gives "x=%20". Without a
    // question mark the query stays empty.
    if (mark != std::string::npos) out.query = req.target.substr(mark + 1);
    for (const auto& [name, value] : req.headers) out.headers.emplace_back(name, value);
    return out;
}

void fill(httplib::Response& res, Reply reply) {
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (!reply.stream) {
        res.set_content(reply.body, reply.type);
        return;
    }
    if (reply.length) {
        auto ran = std::make_shared<bool>(false);
        res.set_content_provider(size_t(*reply.length), reply.type,
                                 [stream = std::move(reply.stream), ran](size_t, size_t, httplib::DataSink& sink) {
                                     // A second call means the writer stopped short: drop the connection.
                                     if (*ran) return false;
                                     *ran = true;
                                     SinkWriter writer(sink);
                                     stream(writer);
                                     return true;
                                 });
    } else {
        res.set_chunked_content_provider(reply.type,
                                         [stream = std::move(reply.stream)](size_t, httplib::DataSink& sink) {
                                             SinkWriter writer(sink);
                                             stream(writer);
                                             sink.done();
                                             return true;
                                         });
    }
}

}  // namespace

struct LoopbackServer::Impl {
    httplib::Server server;
    int port = -1;
    std::thread thread;
    mutable std::mutex lock;
    // The transparent comparison lets requests() search counts with a string_view without building
    // a string.
    std::map<std::string, Handler, std::less<>> handlers;
    std::map<std::string, size_t, std::less<>> counts;
    // A list, because gate() hands out references and adding to a list does not move the gates
    // already in it.
    std::list<Gate> gates;

    void answer(const httplib::Request& req, httplib::Response& res) {
        // Bytes go out as the test gave them, whatever encodings the client accepts.
        const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
        Handler handler;
        {
            std::lock_guard guard(lock);
            // Counted before the lookup, so requests that end in 404 or stall in a handler are
            // included.
            ++counts[req.path];
            // The handler is copied and then run without the lock. One that waits on a gate would
            // otherwise block on(), gate() and requests(), and a replacement made meanwhile
            // affects only later requests.
            if (auto it = handlers.find(req.path); it != handlers.end()) handler = it->second;
        }
        if (!handler) return fill(res, Reply{.status = 404, .body = "not found", .type = "text/plain"});
        fill(res, handler(request_of(req)));
    }
};

LoopbackServer::LoopbackServer() : m_impl(std::make_unique<Impl>()) {
    auto& server = m_impl->server;
    auto answer = [impl = m_impl.get()](const httplib::Request& req, httplib::Response& res) {
        impl->answer(req, res);
    };
    const std::string any = ".*";
    server.Get(any, answer)
        .Post(any, answer)
        .Put(any, answer)
        .Patch(any, answer)
        .Delete(any, answer)
        .Options(any, answer);
    server.set_keep_alive_max_count(1);  // one request per connection
    server.set_tcp_nodelay(true);        // each streamed piece leaves when written
    m_impl->port = server.bind_to_any_port("127.0.0.1");
    if (m_impl->port <= 0) throw std::runtime_error("loopback server: no free port");
    m_impl->thread = std::thread([&server] { server.listen_after_bind(); });
    // stop() does nothing until the accept loop runs; wait for it so the destructor cannot miss it.
    while (!server.is_running()) std::this_thread::yield();
}

LoopbackServer::~LoopbackServer() {
    {
        std::lock_guard guard(m_impl->lock);
        // A handler stalled on a gate would keep its worker busy and join() below would wait for
        // it, so the gates open before the server stops.
        for (auto& gate : m_impl->gates) gate.open();
    }
    m_impl->server.stop();
    m_impl->thread.join();
}

uint16_t LoopbackServer::port() const { return uint16_t(m_impl->port); }

std::string LoopbackServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(m_impl->port) + std::string(path);
}

void LoopbackServer::on(std::string path, Handler handler) {
    std::lock_guard guard(m_impl->lock);
    m_impl->handlers[std::move(path)] = std::move(handler);
}

void LoopbackServer::on(std::string path, Reply fixed) {
    // The stored reply is copied for each request, so the same answer can be given any number of
    // times.
    on(std::move(path), [fixed = std::move(fixed)](const Request&) { return fixed; });
}

Gate& LoopbackServer::gate() {
    std::lock_guard guard(m_impl->lock);
    return m_impl->gates.emplace_back();
}

size_t LoopbackServer::requests(std::string_view path) const {
    std::lock_guard guard(m_impl->lock);
    auto it = m_impl->counts.find(path);
    return it == m_impl->counts.end() ? 0 : it->second;
}

}  // namespace qv::test
