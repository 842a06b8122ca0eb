#pragma once
// The HTTP server with the connection handling the library leaves open: a wider listen
// backlog, deadlines for a request's headers and body, and a cap on the connections one
// client address holds at once, so slow or idle connections from one place cannot take every
// worker from everybody else.
#include <httplib.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "connection_stream.h"

namespace qvc {

struct ConnectionLimits {
    ConnectionDeadlines deadlines;
    size_t per_client = 64;
    // Peers not counted: a trusted reverse proxy carries everybody's connections, and its own
    // limits are the ones that apply there.
    std::vector<std::string> uncounted;
};

class CloudHttpServer : public httplib::Server {
public:
    // The library listens with a backlog of 5; hundreds of phones re-polling at once would
    // see dropped connection attempts and a one-second retry. Listening again widens it.
    void widen_backlog();
    void set_connection_limits(ConnectionLimits limits) { m_limits = std::move(limits); }

private:
    bool process_and_close_socket(socket_t sock) override;
    bool wait_for_request(const ConnectionStream& strm) const;
    bool admit(const std::string& address);
    void release(const std::string& address);

    ConnectionLimits m_limits;
    std::mutex m_mutex;
    std::unordered_map<std::string, size_t> m_open;  // connections per counted address
};

}  // namespace qvc
