/*
 * Reads and writes a socket under a moving deadline. begin_headers and begin_body each set the
 * deadline for their phase, wait_ms turns what is left of it into a poll timeout, and read refuses
 * to fetch more once that is used up. Reads go through a small buffer that outlives a request, so
 * bytes of a following request are kept for it. Writes have their own timeout and ignore the phase
 * deadline.
 */
#include "connection_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qvc {

namespace {

void address_of(const sockaddr_storage& sa, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (sa.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(sa);
        inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        port = ntohs(a.sin_port);
    } else if (sa.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(sa);
        // On a dual-stack socket an IPv4 client appears as a mapped IPv6 address whose last four
        // bytes are the IPv4 one. Writing it in IPv4 form lets it match configured addresses and
        // share one connection count.
        if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr))
            inet_ntop(AF_INET, &a.sin6_addr.s6_addr[12], text, sizeof text);
        else
            inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
        port = ntohs(a.sin6_port);
    }
    ip = text;
}

int poll_one(int sock, short events, int timeout_ms) {
    pollfd p{sock, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

}  // namespace

std::string peer_address(int sock) {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (::getpeername(sock, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return {};
    std::string ip;
    int port = 0;
    address_of(sa, ip, port);
    return ip;
}

ConnectionStream::ConnectionStream(int sock, const ConnectionDeadlines& deadlines,
                                   std::chrono::milliseconds read_timeout, std::chrono::milliseconds write_timeout)
    : m_sock(sock), m_limits(deadlines), m_read_timeout(read_timeout), m_write_timeout(write_timeout) {
    begin_headers();
}

void ConnectionStream::begin_headers() {
    m_in_headers = true;
    m_header_bytes = 0;
    m_deadline = Clock::now() + m_limits.headers;
}

void ConnectionStream::begin_body(uint64_t length) {
    m_in_headers = false;
    // At least 1, so the division below cannot be by zero. With the defaults, a body of 6,553,600
    // bytes at 65,536 bytes/s gets 100 s on top of the 15 s base.
    auto rate = static_cast<uint64_t>(std::max<int64_t>(m_limits.body_min_bytes_per_s, 1));
    m_deadline = Clock::now() + m_limits.body_base + std::chrono::milliseconds(length * 1000 / rate);
}

int ConnectionStream::wait_ms() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now());
    // A passed deadline gives 0, never a negative number, which poll would take as wait for ever.
    return static_cast<int>(std::clamp<int64_t>(std::min(left, m_read_timeout).count(), 0, INT32_MAX));
}

bool ConnectionStream::is_readable() const { return has_buffered() || poll_one(m_sock, POLLIN, wait_ms()) > 0; }

bool ConnectionStream::is_writable() const {
    return poll_one(m_sock, POLLOUT, static_cast<int>(m_write_timeout.count())) > 0;
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
    if (!has_buffered()) {
        int wait = wait_ms();
        // Past the deadline nothing more is received, even if data is waiting in the socket.
        if (wait <= 0 || poll_one(m_sock, POLLIN, wait) <= 0) return -1;
        ssize_t n;
        do n = ::recv(m_sock, m_buf, sizeof m_buf, 0);
        while (n < 0 && errno == EINTR);
        if (n <= 0) return n;
        m_pos = 0;
        m_end = static_cast<size_t>(n);
    }
    size_t take = std::min(size, m_end - m_pos);
    // Counts bytes as they are taken, not as they arrive, so a pipelined request in the buffer is
    // not charged to the headers before it.
    if (m_in_headers) {
        m_header_bytes += take;
        if (m_header_bytes > m_limits.max_header_bytes) return -1;
    }
    std::memcpy(ptr, m_buf + m_pos, take);
    m_pos += take;
    return static_cast<ssize_t>(take);
}

// May send less than asked; the count returned says how much. MSG_NOSIGNAL turns a vanished client
// into an error instead of a SIGPIPE that would end the process.
ssize_t ConnectionStream::write(const char* ptr, size_t size) {
    if (!is_writable()) return -1;
    ssize_t n;
    do n = ::send(m_sock, ptr, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (::getpeername(m_sock, reinterpret_cast<sockaddr*>(&sa), &len) == 0) address_of(sa, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(m_sock, reinterpret_cast<sockaddr*>(&sa), &len) == 0) address_of(sa, ip, port);
}

}  // namespace qvc
