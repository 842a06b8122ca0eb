#pragma once
// One accepted connection as the HTTP library reads and writes it, with deadlines for the
// whole of a request's headers and the whole of its body. The library's own read timeout
// applies to each read alone, so a client sending a byte every few seconds would hold a
// worker for ever; here the headers must be complete by one deadline and the body by another
// that grows with its announced length.
#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace qvc {

struct ConnectionDeadlines {
    std::chrono::milliseconds headers{10'000};
    std::chrono::milliseconds body_base{15'000};
    int64_t body_min_bytes_per_s = 64 << 10;  // slower bodies than this are given up
    size_t max_header_bytes = 64 << 10;
};

class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(int sock, const ConnectionDeadlines& deadlines, std::chrono::milliseconds read_timeout,
                     std::chrono::milliseconds write_timeout);

    // A new request begins: its headers are due by the header deadline.
    void begin_headers();
    // The headers are read; the body of this length is due by the body deadline.
    void begin_body(uint64_t length);
    // Bytes already read from the socket but not yet taken by the library (a pipelined request).
    bool has_buffered() const { return m_pos < m_end; }

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return m_sock; }

private:
    using Clock = std::chrono::steady_clock;
    int wait_ms() const;  // until the nearer of the phase deadline and the read timeout

    int m_sock;
    ConnectionDeadlines m_limits;
    std::chrono::milliseconds m_read_timeout, m_write_timeout;
    Clock::time_point m_deadline;
    bool m_in_headers = true;
    size_t m_header_bytes = 0;
    char m_buf[4096];
    size_t m_pos = 0, m_end = 0;
};

// The peer address of a connected socket as text ("" when unknown).
std::string peer_address(int sock);

}  // namespace qvc
