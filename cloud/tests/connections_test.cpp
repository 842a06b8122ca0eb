// Slow and idle connections: each client address holds only so many, and a request's headers
// and body each have a deadline, so a few slow clients cannot take every worker.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cloud_fixture.h"

namespace qvc::test {
namespace {

using Json = nlohmann::json;
using Steady = std::chrono::steady_clock;

// A raw connection from a chosen loopback address, so one test can be several clients.
struct RawConnection {
    int fd = -1;
    RawConnection(const char* from, int port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in src{};
        src.sin_family = AF_INET;
        inet_pton(AF_INET, from, &src.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) ADD_FAILURE() << "bind " << from;
        sockaddr_in dst{};
        dst.sin_family = AF_INET;
        dst.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) ADD_FAILURE() << "connect";
    }
    ~RawConnection() {
        if (fd >= 0) ::close(fd);
    }
    bool send_text(const std::string& s) { return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size()); }
    // What the server has sent within `ms`; "" when nothing came, "<closed>" on end of stream.
    std::string receive(int ms) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return "";
        char buf[512];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        return n <= 0 ? "<closed>" : std::string(buf, static_cast<size_t>(n));
    }
};

class ConnectionTest : public CloudTest {};

TEST_F(ConnectionTest, SlowClientsFromOneAddressLeaveWorkersForEveryoneElse) {
    start([](ServeOptions& o) {
        o.max_threads = 16;
        o.max_connections_per_client = 4;
    });
    add_user("ann@example.com");
    // 40 connections from one address start a request and never finish it.
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 40; ++i) {
        slow.push_back(std::make_unique<RawConnection>("127.0.0.2", port));
        slow.back()->send_text("POST /api/auth/login HTTP/1.1\r\nHost: cloud\r\n");
    }
    // Past the cap that address is told so at once.
    std::string refused = slow.back()->receive(3000);
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 429")) << refused;

    // Someone else still logs in, promptly.
    auto c = client();
    c.set_read_timeout(5);
    auto r = c.Post("/api/auth/login", Json{{"email", "ann@example.com"}, {"pwd", "correct horse"}}.dump(),
                    "application/json");
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, 200);
}

TEST_F(ConnectionTest, HeadersAndBodiesSentTooSlowlyAreCutOff) {
    start([](ServeOptions& o) {
        o.header_deadline = std::chrono::milliseconds(800);
        o.body_deadline_base = std::chrono::milliseconds(800);
    });
    struct Case {
        const char* name;
        std::string opening;  // sent at once
        std::string drip;     // then one byte of this every 100 ms, each well within the read timeout
    } cases[] = {
        {"headers", "GET /api/me HTTP/1.1\r\nHost: cloud\r\n", std::string(200, 'x')},
        {"body",
         "POST /api/auth/login HTTP/1.1\r\nHost: cloud\r\nContent-Type: application/json\r\n"
         "Content-Length: 1000\r\n\r\n",
         std::string(1000, ' ')},
    };
    for (const auto& tc : cases) {
        RawConnection conn("127.0.0.3", port);
        conn.send_text(tc.opening);
        auto t0 = Steady::now();
        bool cut = false;
        for (size_t i = 0; i < 50 && !cut; ++i) {  // five seconds of dripping at most
            if (!conn.send_text(tc.drip.substr(i, 1)))
                cut = true;
            else if (!conn.receive(100).empty())
                cut = true;
        }
        EXPECT_TRUE(cut) << tc.name;
        EXPECT_LT(Steady::now() - t0, std::chrono::seconds(3)) << tc.name;
    }
    // A request sent at an ordinary pace is untouched by either deadline.
    EXPECT_EQ(client().Get("/api/me")->status, 401);
}

}  // namespace
}  // namespace qvc::test
