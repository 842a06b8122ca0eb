#include "relay/server.h"

#include <array>
#include <list>
#include <optional>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "app/events.h"
#include "platform/descriptors.h"
#include "platform/error.h"
#include "storage/utf8.h"

namespace qv::relay {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

class Connection;

// Handlers and connections hold its plain address, so it stays on the heap and does not move when
// the owning pointer does.
struct RelayServer::Impl {
    // First member, so it outlives the sockets and timers that belong to it.
    asio::io_context io;
    tcp::acceptor acceptor{io};
    asio::steady_timer accept_pause{io};
    ServerOptions options;
    Answer answer;
    std::list<std::shared_ptr<Connection>> open;  // oldest first; touched only on the I/O thread
    std::thread thread;

    void accept();
    void admit(tcp::socket socket);
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(RelayServer::Impl& server, tcp::socket socket)
        : m_server(server), m_socket(std::move(socket)), m_deadline(server.io) {}

    // Separate from the constructor because shared_from_this() needs an existing shared owner, and
    // because the connection must already be in the list for `slot` to exist.
    void begin(std::list<std::shared_ptr<Connection>>::iterator slot) {
        m_slot = slot;
        // Set once for the whole exchange; incoming bytes do not extend it.
        m_deadline.expires_after(m_server.options.deadline);
        m_deadline.async_wait([self = shared_from_this()](error_code ec) {
            if (!ec) self->close();
        });
        read();
    }

    void close() {
        // The deadline, an eviction and a finished write can each get here. A second pass would
        // erase the same list position twice.
        if (m_closed) return;
        m_closed = true;
        error_code ignored;
        m_deadline.cancel();
        m_socket.shutdown(tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
        m_server.open.erase(m_slot);  // may drop the last owner: touch nothing after this
    }

private:
    void read() {
        m_socket.async_read_some(asio::buffer(m_chunk),
                                 [self = shared_from_this()](error_code ec, size_t n) { self->on_read(ec, n); });
    }

    void on_read(error_code ec, size_t n) {
        // A read that was pending when the connection closed still reports back.
        if (m_closed) return;
        if (ec == asio::error::eof) {
            // The peer finished sending: answer with what arrived, if the head is whole.
            if (m_head_length)
                respond();
            else
                close();
            return;
        }
        if (ec) return close();
        size_t before = m_buffer.size();
        m_buffer.append(m_chunk.data(), n);
        if (!m_head_length) {
            m_head_length = head_length(m_buffer, before);
            if (!m_head_length) {
                // Tested only while the head is incomplete: after sixteen full chunks, 65,536
                // bytes, it reads on; one byte more without the blank line ends the connection.
                if (m_buffer.size() >= kMaxHeadBytes) return close();
                return read();
            }
            m_head = parse_head(std::string_view(m_buffer).substr(0, *m_head_length));
            // Refused on the announced length, before waiting for the rest of the body, and
            // without a reply.
            if (m_head.content_length > m_server.options.max_body) return close();
        }
        // With a head of 120 bytes and a length of 30, this waits for 150 bytes. A length of 0 is
        // answered as soon as the head is whole.
        if (m_buffer.size() >= *m_head_length + m_head.content_length) return respond();
        read();
    }

    void respond() {
        std::string body = utf8_lossy(m_buffer.substr(*m_head_length));
        // Kept in a member because async_write only borrows the bytes until its handler runs.
        m_reply = m_server.answer(m_head, std::move(body));
        asio::async_write(m_socket, asio::buffer(m_reply),
                          [self = shared_from_this()](error_code, size_t) { self->close(); });
    }

    RelayServer::Impl& m_server;
    tcp::socket m_socket;
    asio::steady_timer m_deadline;
    // List iterators stay valid while other connections come and go, so closing needs no search.
    std::list<std::shared_ptr<Connection>>::iterator m_slot;
    std::array<char, 4096> m_chunk;
    std::string m_buffer;
    std::optional<size_t> m_head_length;
    RequestHead m_head;
    std::string m_reply;
    bool m_closed = false;
};

void RelayServer::Impl::admit(tcp::socket socket) {
    platform::keep_from_children(socket.native_handle());
    if (open.size() >= options.max_connections) {
        // A copy of the pointer, so the connection survives close() removing it from the list.
        auto oldest = open.front();
        oldest->close();
    }
    auto connection = std::make_shared<Connection>(*this, std::move(socket));
    open.push_back(connection);
    connection->begin(std::prev(open.end()));
}

void RelayServer::Impl::accept() {
    acceptor.async_accept([this](error_code ec, tcp::socket socket) {
        // The acceptor was closed or cancelled, so the loop ends here.
        if (ec == asio::error::operation_aborted) return;
        if (!ec) {
            admit(std::move(socket));
            return accept();
        }
        // Out of descriptors and the like: pause instead of spinning on the same error.
        accept_pause.expires_after(std::chrono::milliseconds(50));
        accept_pause.async_wait([this](error_code wait) {
            if (!wait) accept();
        });
    });
}

std::expected<std::unique_ptr<RelayServer>, std::string> RelayServer::start(const ServerOptions& options,
                                                                            Answer answer) {
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    impl->answer = std::move(answer);
    error_code ec;
    auto address = asio::ip::make_address(options.address, ec);
    if (ec) return std::unexpected(platform::error_code_text(ec));
    tcp::endpoint endpoint(address, options.port);
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) platform::keep_from_children(impl->acceptor.native_handle());
    if (!ec) {
        if (int code = platform::claim_listening_address(impl->acceptor.native_handle()))
            ec.assign(code, boost::system::system_category());
    }
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(128, ec);
    if (ec) return std::unexpected(platform::error_code_text(ec));

    impl->accept();
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] {
        // Every phone and /health is served here: what it hands the Page never waits for it.
        mark_thread_never_waits();
        for (;;) {
            try {
                raw->io.run();
                return;
            } catch (...) {
                // A failure in one connection must not end the relay.
            }
        }
    });
    return std::unique_ptr<RelayServer>(new RelayServer(std::move(impl)));
}

RelayServer::RelayServer(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

RelayServer::~RelayServer() {
    // The order matters: the list belongs to the I/O thread, so it may be cleared here only after
    // that thread has been joined.
    m_impl->io.stop();
    if (m_impl->thread.joinable()) m_impl->thread.join();
    m_impl->open.clear();
}

uint16_t RelayServer::port() const {
    error_code ec;
    // Asks the socket rather than the options, so a requested port of 0 gives the one the system
    // picked.
    auto endpoint = m_impl->acceptor.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

}  // namespace qv::relay
