#include "webview/serve/server.h"

#include <utility>  // before asio: its awaitable.hpp uses std::exchange

#include <atomic>
#include <utility>
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <cstdio>
#include <deque>
#include <thread>
#include <vector>

#include "app/app.h"
#include "platform/descriptors.h"
#include "platform/error.h"
#include "webview/token.h"
#include "webview/transport.h"
#include "bridge/dispatcher.h"
#include "preview/preview.h"
#include "webview/process.h"
#include "webview/shell_session.h"
#include "webview/updater/updater_service.h"
#include "app/build_info.h"

namespace qv {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

// The largest message a command allows (a 25 MB file from the phone, as Base64 in JSON) with
// room to spare. A larger one is answered with an error for its call; the connection stays.
constexpr size_t kMaxMessage = 48u << 20;
// 65536 bytes. A larger HTTP body makes the read throw, which ends that connection.
constexpr size_t kMaxRequestBody = 64u << 10;
// Used both as the most bytes taken per WebSocket read and as the argument to Outbox::take().
constexpr size_t kReadChunk = 1u << 20;

// The request id of a message too large to keep: the shell client writes it last.
std::optional<Json> trailing_id(std::string_view tail) {
    // The last match counts, since "id": may also occur inside the arguments. A tail ending in
    // `"id":42}` leaves `42}` after the five characters of the key, and the cut at `}` leaves 42.
    auto at = tail.rfind(R"("id":)");
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = tail.substr(at + 5);
    auto end = rest.find_first_of(",}");
    if (end == std::string_view::npos) return std::nullopt;
    // Parsing without exceptions turns a broken piece into a discarded value, which is neither
    // integer nor string and so ends as nullopt. That also covers a string id cut short at a comma
    // or brace inside it.
    Json id = Json::parse(rest.substr(0, end), nullptr, false);
    if (id.is_number_integer() || id.is_string()) return id;
    return std::nullopt;
}

// Returns the first match exactly as sent, without percent-decoding: "/__quvera/ws?t=ab&x=1" with
// name "t" gives "ab". A missing name and an empty value both give an empty string.
std::string query_param(std::string_view target, std::string_view name) {
    auto q = target.find('?');
    if (q == std::string_view::npos) return {};
    std::string_view query = target.substr(q + 1);
    while (!query.empty()) {
        auto amp = query.find('&');
        auto part = query.substr(0, amp);
        auto eq = part.find('=');
        if (eq != std::string_view::npos && part.substr(0, eq) == name) return std::string(part.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return {};
}

// Window and dialog services have nothing to act on in a browser tab.
class BrowserServices : public ShellServices {
public:
    BrowserServices(App& app, const std::string& token) : m_app(app), m_token(token) {}

    void call(const std::string& name, const Json& args, Reply reply) override {
        // True means the updater has taken over the reply. On false the name matches nothing below
        // and ends in the unknown-service error.
        if (name.starts_with("updater.") && updater_service(m_app, name, args, reply)) return;
        if (name == "window.isMaximized") return reply(Json(false));
        // A browser tab has no tray: closing it leaves the Host running anyway.
        if (name == "tray.state") return reply(Json{{"supported", false}, {"available", false}});
        // These prefix checks must stay below the exact names above, or tray.state and
        // window.isMaximized would be answered with null.
        if (name.starts_with("tray.")) return reply(Json(nullptr));
        if (name.starts_with("window.")) return reply(Json(nullptr));
        if (name == "dialog.open" || name == "dialog.save") {
            std::fprintf(stderr, "[web] %s: no native dialog in browser mode\n", name.c_str());
            return reply(Json(nullptr));
        }
        if (name == "process.exit") {
            auto c = args.find("code");
            int code = c != args.end() && c->is_number_integer() ? c->get<int>() : 0;
            // _exit() skips destructors, exit handlers and the flushing of C streams, so buffered
            // output has to be written out here. The caller gets no reply.
            std::fflush(nullptr);
            _exit(code);
        }
        if (name == "process.relaunch") {
            // Comes back only when the process could not be replaced, hence the unconditional
            // error after it. The new program's Server picks the token up through carried_token(),
            // so the one the open tab holds stays valid.
            relaunch_self(m_token);
            return reply(std::unexpected(std::string("relaunch failed")));
        }
        reply(std::unexpected("unknown shell service: " + name));
    }

private:
    App& m_app;
    const std::string& m_token;
};

// The token is settled in the constructor, the port and boot script in listen(). None of them
// changes after that, so connections on several io threads read them without a lock.
class Server final : public ServeServer {
public:
    Server(App& app, Dispatcher& dispatcher, AssetStore assets, Options options)
        : m_app(app), m_dispatcher(dispatcher), m_assets(assets), m_options(std::move(options)), m_acceptor(m_io) {
        // A token given by the caller wins, then one handed over by the program this one replaced,
        // and only then a new random one.
        if (m_options.token.empty()) m_options.token = carried_token();
        if (m_options.token.empty()) m_options.token = random_token();
    }

    bool listen(std::string& error) {
        beast::error_code ec;
        tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), m_options.port);
        m_acceptor.open(ep.protocol(), ec);
        // A child that inherited the listening socket could keep the port occupied after this
        // program has ended.
        if (!ec) platform::keep_from_children(m_acceptor.native_handle());
        if (!ec) {
            // Reports failure as a system error number, zero for success. Putting it into `ec`
            // skips the remaining steps and gives it the same error text as a failed bind.
            if (int code = platform::claim_listening_address(m_acceptor.native_handle()))
                ec.assign(code, boost::system::system_category());
        }
        if (!ec) m_acceptor.bind(ep, ec);
        if (!ec) m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            error =
                "cannot listen on 127.0.0.1:" + std::to_string(m_options.port) + ": " + platform::error_code_text(ec);
            return false;
        }
        // With port 0 the system picks a free one, so the real number is read back from the bound
        // socket. boot_script() writes m_port into the preview address and therefore has to come
        // after this.
        m_port = m_acceptor.local_endpoint().port();
        m_shell_js = boot_script();
        return true;
    }

    uint16_t port() const override { return m_port; }
    const std::string& token() const override { return m_options.token; }

    void run() override {
        // Spawned before any thread calls m_io.run(), which would return at once if the io_context
        // had no work.
        asio::co_spawn(m_io, accept_loop(), asio::detached);
        std::vector<std::thread> extra;
        // Counts from 1 because the calling thread serves too: io_threads = 4 starts three extra
        // threads, 1 starts none.
        for (int i = 1; i < m_options.io_threads; ++i)
            extra.emplace_back([this] {
                Outbox::mark_drain_thread();
                m_io.run();
            });
        Outbox::mark_drain_thread();
        m_io.run();
        for (auto& t : extra) t.join();
    }

    // Does not wait: it makes the run() calls on m_io return, after which Server::run() joins its
    // extra threads.
    void stop() override { m_io.stop(); }

private:
    const std::string m_instance = random_token().substr(0, 16);

    std::string boot_script() const {
        return shell_boot_script(m_assets, "ws", "http://preview.localhost:" + std::to_string(m_port) + "/");
    }

    bool host_allowed(std::string_view host) const {
        auto p = std::to_string(m_port);
        return host == "127.0.0.1:" + p || host == "localhost:" + p;
    }

    // Generated pages get their own origins, so they never run with the Page's rights: each
    // previewed folder and held page on a subdomain named by its random token, so no page
    // reaches another's frames or files. The bare preview host serves nothing.
    bool is_preview_host(std::string_view host) const {
        auto bare = "preview.localhost:" + std::to_string(m_port);
        // The dot in the suffix keeps to true subdomains: on port 8080 "ab.preview.localhost:8080"
        // matches, "xpreview.localhost:8080" does not.
        return host == bare || (host.size() > bare.size() && host.ends_with("." + bare));
    }

    http::response<http::string_body> serve_preview(const http::request<http::string_body>& req) {
        if (req.method() != http::verb::get && req.method() != http::verb::head)
            return plain(http::status::method_not_allowed, req, "method not allowed");
        std::string_view target(req.target().data(), req.target().size());
        auto port = std::to_string(m_port);
        preview::Embedder page{.cors_origin = "http://127.0.0.1:" + port,
                               .frame_ancestors = "http://127.0.0.1:" + port + " http://localhost:" + port};
        std::string_view host(req[http::field::host].data(), req[http::field::host].size());
        auto site = preview::site_target(host, ".preview.localhost", target);
        // A host that names no site is passed on as an empty target, so preview_respond() chooses
        // the status and headers for that case too.
        auto answer = preview::preview_respond(site ? std::string_view(*site) : std::string_view(), page);
        http::response<http::string_body> res{http::status(answer.status), req.version()};
        for (const auto& [k, v] : answer.headers) res.set(k, v);
        // Set after the answer's own headers, so it replaces any Cache-Control among them.
        res.set(http::field::cache_control, "no-store");
        // Taken before the body is moved out. A HEAD response keeps an empty body, for which
        // prepare_payload() would announce length 0, so the size is put back below: a 1200-byte
        // page answers HEAD with Content-Length 1200 and no bytes.
        size_t size = answer.body.size();
        if (req.method() == http::verb::get) res.body() = std::move(answer.body);
        res.keep_alive(req.keep_alive());
        res.prepare_payload();
        if (req.method() == http::verb::head) res.content_length(size);
        return res;
    }

    bool origin_allowed(std::string_view origin) const {
        auto p = std::to_string(m_port);
        return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
    }

    awaitable<void> accept_loop() {
        for (;;) {
            // The socket and all coroutines of a connection share this strand, so the reader and
            // the writer of a WebSocket never run at the same moment, even with several io
            // threads.
            auto strand = asio::make_strand(m_io);
            tcp::socket socket(strand);
            beast::error_code ec;
            co_await m_acceptor.async_accept(socket, asio::redirect_error(use_awaitable, ec));
            if (ec) continue;
            // Otherwise a long-lived child process could hold the connection open after this side
            // has closed it.
            platform::keep_from_children(socket.native_handle());
            // Small messages leave at once instead of waiting to be merged. A failure here is
            // ignored, as it costs only speed.
            socket.set_option(tcp::no_delay(true), ec);
            asio::co_spawn(strand, serve_connection(std::move(socket)), asio::detached);
        }
    }

    http::response<http::string_body> plain(http::status status, const http::request<http::string_body>& req,
                                            std::string body) {
        http::response<http::string_body> res{status, req.version()};
        res.set(http::field::content_type, "text/plain; charset=utf-8");
        res.body() = std::move(body);
        res.keep_alive(req.keep_alive());
        res.prepare_payload();
        return res;
    }

    http::response<http::string_body> serve_file(const http::request<http::string_body>& req) {
        if (req.method() != http::verb::get && req.method() != http::verb::head)
            return plain(http::status::method_not_allowed, req, "method not allowed");
        std::string_view target(req.target().data(), req.target().size());
        // "/index.html?v=2" is looked up as "/index.html"; with neither mark present the whole
        // target is the path.
        std::string_view path = target.substr(0, target.find_first_of("?#"));
        std::string_view body;
        std::string type;
        if (path == "/__quvera/shell.js") {
            body = m_shell_js;
            type = "text/javascript; charset=utf-8";
        } else if (path.starts_with("/__quvera/")) {
            // Checked before the assets, so this prefix stays reserved: an asset stored under it
            // would not be served.
            return plain(http::status::not_found, req, "asset not found");
        } else if (auto asset = m_assets.find(path)) {
            body = *asset;
            // "/" has no extension to tell the type by, so it takes that of the index page.
            type = std::string(mime_type(path == "/" ? "/index.html" : path));
        } else {
            return plain(http::status::not_found, req, "asset not found");
        }
        http::response<http::string_body> res{http::status::ok, req.version()};
        res.set(http::field::content_type, type);
        res.set("Content-Security-Policy", std::string(page_csp()));
        res.set("X-Content-Type-Options", "nosniff");
        // Browsers may keep files under /assets/ for 31536000 seconds, 365 days, without asking
        // again, so changed content there needs a new name. Other paths are checked with the
        // server before each reuse.
        res.set(http::field::cache_control, path.starts_with("/assets/") ? "max-age=31536000, immutable" : "no-cache");
        if (req.method() == http::verb::get) res.body() = std::string(body);
        res.keep_alive(req.keep_alive());
        res.prepare_payload();
        if (req.method() == http::verb::head) res.content_length(body.size());
        return res;
    }

    awaitable<void> serve_connection(tcp::socket socket) {
        beast::tcp_stream stream(std::move(socket));
        // Lives as long as the connection, because a read may already have taken in the first
        // bytes of the next request.
        beast::flat_buffer buffer;
        try {
            for (;;) {
                http::request_parser<http::string_body> parser;
                parser.body_limit(kMaxRequestBody);
                parser.header_limit(16 * 1024);
                // One deadline covers waiting for the request, reading it and writing the answer,
                // and is renewed with each round. When it passes, the pending operation throws and
                // the connection ends.
                stream.expires_after(std::chrono::seconds(120));
                co_await http::async_read(stream, buffer, parser, use_awaitable);
                auto req = parser.release();
                std::string_view host(req[http::field::host].data(), req[http::field::host].size());
                // Comes before the host check, which would refuse preview names, and before the
                // upgrade check, so an upgrade request to a preview host is answered as plain HTTP
                // and never reaches the shell.
                if (is_preview_host(host)) {
                    auto res = serve_preview(req);
                    co_await http::async_write(stream, res, use_awaitable);
                    if (!res.keep_alive()) break;
                    continue;
                }
                if (!host_allowed(host)) {
                    auto res = plain(http::status::forbidden, req, "forbidden host");
                    res.keep_alive(false);
                    co_await http::async_write(stream, res, use_awaitable);
                    break;
                }
                std::string_view target(req.target().data(), req.target().size());
                if (websocket::is_upgrade(req)) {
                    std::string_view origin(req[http::field::origin].data(), req[http::field::origin].size());
                    std::string_view path = target.substr(0, target.find('?'));
                    // All three must hold: the one WebSocket path, an origin of the Page itself,
                    // and this server's token in the `t` parameter.
                    bool ok = path == "/__quvera/ws" && origin_allowed(origin) &&
                              same_token(query_param(target, "t"), m_options.token);
                    if (!ok) {
                        auto res = plain(http::status::forbidden, req, "forbidden");
                        res.keep_alive(false);
                        co_await http::async_write(stream, res, use_awaitable);
                        break;
                    }
                    // The WebSocket layer brings its own timeouts. The 120-second deadline left
                    // running would cut off an open session.
                    stream.expires_never();
                    co_await run_websocket(std::move(stream), std::move(req));
                    co_return;
                }
                auto res = serve_file(req);
                co_await http::async_write(stream, res, use_awaitable);
                if (!res.keep_alive()) break;
            }
        } catch (const std::exception&) {
            // The peer went away or sent something unreadable; only this connection ends.
        }
        beast::error_code ec;
        stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    }

    awaitable<void> run_websocket(beast::tcp_stream stream, http::request<http::string_body> req) {
        websocket::stream<beast::tcp_stream> ws(std::move(stream));
        // The suggested settings include keep-alive pings, so a peer that vanished without closing
        // ends the read loop with an error.
        ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws.read_message_max(0);  // the size is checked below, message by message
        co_await ws.async_accept(req, use_awaitable);
        ws.text(true);
        // One frame per message: fragments of the default 4 KiB would cost a write and a wake-up each.
        ws.auto_fragment(false);

        auto executor = co_await asio::this_coro::executor;
        // A timer that never expires serves as the writer's wake-up signal: cancelling it ends the
        // wait. The Outbox callback posts the cancel to the strand because timers are not
        // thread-safe, and holds it weakly so a late message does not keep it alive.
        auto wake = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
        auto outbox = std::make_shared<Outbox>([executor, weak = std::weak_ptr<asio::steady_timer>(wake)] {
            asio::post(executor, [weak] {
                if (auto timer = weak.lock()) timer->cancel();
            });
        });
        auto session = ShellSession::create(m_app, m_dispatcher, m_services, std::make_shared<OutboxTransport>(outbox));
        // Which run of the program this is: after a relaunch the Page reloads from the new one.
        outbox->push(Json{{"k", "hello"}, {"instance", m_instance}}.dump());

        // The shared pointers come in as parameters so that the coroutine frame holds its own
        // copies. `ws` stays a reference to the local of run_websocket().
        auto writer = [](websocket::stream<beast::tcp_stream>& ws, std::shared_ptr<Outbox> outbox,
                         std::shared_ptr<asio::steady_timer> wake) -> awaitable<void> {
            beast::error_code ec;
            for (;;) {
                auto batch = outbox->take(kReadChunk);
                if (batch.empty()) {
                    // Looked at only once nothing is left to take, so messages queued before the
                    // close are still tried.
                    if (outbox->closed()) break;
                    beast::error_code woken;  // cancelled is how a new message says so
                    wake->expires_at(asio::steady_timer::time_point::max());
                    // No wake-up is lost between the empty take() and this wait: a message pushed
                    // in between posts its cancel to the same strand, where it can run only after
                    // this coroutine is suspended.
                    co_await wake->async_wait(asio::redirect_error(use_awaitable, woken));
                    continue;
                }
                for (auto& message : batch) {
                    if (!ec) co_await ws.async_write(asio::buffer(message), asio::redirect_error(use_awaitable, ec));
                    // Called for each message taken, also for those skipped after a failed write,
                    // so the Outbox hears back about the whole batch.
                    outbox->delivered(message.size());
                }
                if (ec) break;
            }
            outbox->close();
        };
        auto writer_done = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
        asio::co_spawn(executor, writer(ws, outbox, wake),
                       [writer_done](std::exception_ptr) { writer_done->cancel(); });

        beast::flat_buffer buffer;
        beast::error_code ec;
        while (!ec) {
            std::string message;
            std::string tail;  // of a message too large to keep: where its id is
            size_t total = 0;
            do {
                size_t n = co_await ws.async_read_some(buffer, kReadChunk, asio::redirect_error(use_awaitable, ec));
                if (ec) break;
                auto data = buffer.data();
                // The buffer is emptied after each piece, so its first n bytes are exactly what
                // this read brought.
                std::string_view part(static_cast<const char*>(data.data()), n);
                total += n;
                // `total` goes on counting after the limit, while the text is no longer kept.
                // Exactly 48 MiB, 50331648 bytes, still passes.
                if (total <= kMaxMessage) {
                    message.append(part);
                } else {
                    if (!message.empty()) {
                        // The end of the kept text moves along because the id may be split between
                        // it and this piece. In a 50 MiB message the piece that crosses 48 MiB
                        // triggers this once, and from then on only the last 256 bytes are held.
                        tail.assign(message, message.size() > 256 ? message.size() - 256 : 0);
                        // Swapping with an empty string gives the memory back at once; clear()
                        // would keep the capacity.
                        std::string().swap(message);
                    }
                    tail.append(part);
                    if (tail.size() > 256) tail.erase(0, tail.size() - 256);
                }
                buffer.consume(n);
            } while (!ws.is_message_done());
            if (ec) break;
            if (!ws.got_text()) {
                session->on_message("\x01");  // answered as a malformed message
            } else if (total > kMaxMessage) {
                // The shift by 20 turns bytes into whole MiB: 52428800 bytes are reported as 50.
                // Without a readable id refuse() gets nullopt.
                session->refuse(trailing_id(tail), "消息过大（" + std::to_string(total >> 20) +
                                                       " MB），超过主程序单条消息 " +
                                                       std::to_string(kMaxMessage >> 20) + " MB 的上限");
            } else {
                session->on_message(std::move(message));
            }
        }
        // The order matters: the session stops first, then the Outbox is marked closed, and only
        // then is the writer woken. Woken earlier, it would find the Outbox empty but still open
        // and go back to waiting.
        session->close();
        outbox->close();
        wake->cancel();
        // The writer holds a reference to `ws`: wait until it has finished.
        co_await writer_done->async_wait(asio::redirect_error(use_awaitable, ec));
    }

    App& m_app;
    Dispatcher& m_dispatcher;
    AssetStore m_assets;
    Options m_options;
    // Declared before the acceptor, which is built on it and must be destroyed first.
    asio::io_context m_io;
    tcp::acceptor m_acceptor;
    uint16_t m_port = 0;
    std::string m_shell_js;
    // Keeps a reference to the token, so m_options has to be declared above. The constructor body
    // fills the token in later, and the reference sees that final value.
    BrowserServices m_services{m_app, m_options.token};
};

}  // namespace

// On success the socket is already listening, so the address can be given out before run(): early
// connections wait in the system's queue. On failure the result is null and `error` holds the
// reason.
std::unique_ptr<ServeServer> ServeServer::create(App& app, Dispatcher& dispatcher, AssetStore assets, Options options,
                                                 std::string& error) {
    auto server = std::make_unique<Server>(app, dispatcher, assets, std::move(options));
    if (!server->listen(error)) return nullptr;
    return server;
}

}  // namespace qv
