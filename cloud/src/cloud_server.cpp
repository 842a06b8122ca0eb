/*
 * Takes an accepted connection from its first byte to its close. The peer address is counted
 * against a per-address cap, then requests are handled one after another over a stream that
 * carries the header and body deadlines, until the client goes quiet, the keep-alive count runs
 * out or the server stops. The table of open connections is shared by the worker threads under a
 * mutex, and a successful admit has to be matched by one release.
 */
#include "cloud_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace qvc {

namespace {

// The send does not block and its result is dropped: a worker must not be held up by a client it
// is turning away.
void refuse(int sock) {
    // size() counts bytes, not characters, so Content-Length comes out right for this UTF-8 text.
    static const std::string body = R"({"message":"连接过多，请稍后再试"})";
    static const std::string answer =
        "HTTP/1.1 429 Too Many Requests\r\nContent-Type: application/json; charset=utf-8\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    (void)::send(sock, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

void CloudHttpServer::widen_backlog() { ::listen(svr_sock_, 1024); }

bool CloudHttpServer::admit(const std::string& address) {
    std::lock_guard lock(m_mutex);
    size_t& open = m_open[address];
    if (open >= m_limits.per_client) {
        // operator[] has just made this entry; with a cap of 0 it would otherwise stay behind for
        // each refused address.
        if (open == 0) m_open.erase(address);
        return false;
    }
    ++open;
    return true;
}

void CloudHttpServer::release(const std::string& address) {
    std::lock_guard lock(m_mutex);
    auto it = m_open.find(address);
    if (it != m_open.end() && --it->second == 0) m_open.erase(it);
}

// Waits for the next request of a kept-alive connection, in slices so that stopping the
// server is noticed.
bool CloudHttpServer::wait_for_request(const ConnectionStream& strm) const {
    if (strm.has_buffered()) return true;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
    while (svr_sock_ != INVALID_SOCKET) {
        pollfd p{strm.socket(), POLLIN, 0};
        int r = ::poll(&p, 1, 100);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= until) return false;
    }
    return false;
}

bool CloudHttpServer::process_and_close_socket(socket_t sock) {
    std::string address = peer_address(sock);
    bool counted = std::find(m_limits.uncounted.begin(), m_limits.uncounted.end(), address) == m_limits.uncounted.end();
    bool ret = false;
    if (counted && !admit(address)) {
        refuse(sock);
    } else {
        using std::chrono::milliseconds;
        ConnectionStream strm(sock, m_limits.deadlines,
                              milliseconds(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000),
                              milliseconds(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000));
        for (size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET && wait_for_request(strm);
             --left) {
            strm.begin_headers();
            bool connection_closed = false;
            // Runs once the headers are parsed. Without a Content-Length the length is 0, which
            // leaves the body the base time alone.
            ret = process_request(strm, left == 1, connection_closed, [&strm](httplib::Request& req) {
                strm.begin_body(req.get_header_value<uint64_t>("Content-Length"));
            });
            if (!ret || connection_closed) break;
        }
        if (counted) release(address);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ret;
}

}  // namespace qvc
