// The relay over real TCP connections on loopback, byte for byte.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>

#include <gtest/gtest.h>

#include "relay/routes.h"
#include "relay/server.h"
#include "testing/gate.h"

namespace qv::relay {
namespace {

using namespace std::chrono_literals;
using test::kPatience;

// The last character before the newline takes three bytes in UTF-8, so the expected Content-Length
// is 39, a count of bytes. A relay that counted characters would announce 37 and fail here.
constexpr std::string_view kPage = "<!doctype html><title>phone</title>\xe4\xbd\xa0\n";

// Builds the whole expected message with its headers in one fixed order. The tests compare
// complete strings, so a header that is added, dropped or moved in the relay makes them fail until
// this text changes with it.
std::string response(std::string_view status, std::string_view type, std::string_view body) {
    return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: " + std::string(type) +
           "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n" + std::string(body);
}
const std::string kNotFound = response("404 Not Found", "application/json", R"({"code":"not_found"})");
const std::string kQueued = response("200 OK", "application/json", R"({"ok":true,"queued":true})");
const std::string kPageAnswer = response("200 OK", "text/html; charset=utf-8", kPage);
// Written out by hand, length included, so that one expected answer does not depend on response().
// The JSON body is 42 bytes; editing it means counting again.
const std::string kHealth =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 42\r\n"
    "Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n"
    R"({"ok":true,"service":"quve-desktop-relay"})";

// One blocking connection to the relay, closed when the object goes. It must not be copied,
// because each copy would close the same descriptor; tests that need several keep them behind
// unique_ptr.
class Client {
public:
    // connect() returns once the kernel has finished the handshake, which can be before the relay
    // accepts. A test that depends on the order of acceptance has to call
    // let_the_relay_catch_up(). The check is EXPECT because the ASSERT macros return from the
    // function, which a constructor does not allow.
    explicit Client(uint16_t port) : m_fd(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    ~Client() { close(m_fd); }
    void send_text(std::string_view data) {
        while (!data.empty()) {
            // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to
            // a connection the relay already closed into an error return; without it SIGPIPE would
            // end the whole test run. Such an error just stops the sending, and the test judges by
            // what it reads.
            ssize_t n = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            data.remove_prefix(size_t(n));
        }
    }
    // Closes the sending half alone: the relay sees the end of input, while this side can still
    // read an answer.
    void finish_sending() { shutdown(m_fd, SHUT_WR); }
    // Everything until the server closes, or nullopt when nothing closes within `wait`.
    std::optional<std::string> read_all(std::chrono::milliseconds wait = kPatience) {
        std::string out;
        // The end time is fixed once, so bytes that trickle in do not extend the wait.
        auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            // A negative timeout would make poll() wait without limit. With `wait` at 0ms this
            // still makes one poll, which is how tests ask whether a connection is open right now.
            if (left.count() < 0) left = 0ms;
            pollfd p{m_fd, POLLIN, 0};
            // On a timeout the bytes read so far are dropped: the caller learns only that the
            // connection did not close. That keeps nullopt apart from "", which means closed
            // without an answer.
            if (poll(&p, 1, int(left.count())) <= 0) return std::nullopt;
            char chunk[8192];
            ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0) return out;  // a reset counts as closed too
            out.append(chunk, size_t(n));
        }
    }

private:
    int m_fd;
};

class RelayTest : public ::testing::Test {
protected:
    // Replaces the address and port in whatever options a test passes. Port 0 lets the system pick
    // a free one, so tests running side by side do not collide; port() gives the number chosen.
    void start(ServerOptions options = {}) {
        options.address = "127.0.0.1";
        options.port = 0;
        auto server = RelayServer::start(options, [this](const RequestHead& head, std::string body) {
            return routes.answer(head, std::move(body));
        });
        ASSERT_TRUE(server) << server.error();
        m_server = std::move(*server);
    }
    // Sends one request on a connection of its own and returns all bytes up to the close. "<no
    // close>" stands for a timeout, so it cannot be mistaken for the empty string of a connection
    // closed unanswered.
    std::string ask(std::string_view request) {
        Client c(port());
        c.send_text(request);
        return c.read_all().value_or("<no close>");
    }
    // `key` goes into the header unchanged, which lets tests pass damaged keys. The length always
    // matches the body; tests about wrong lengths write their requests by hand.
    std::string task(std::string_view body, std::string_view key) {
        return ask("POST /api/agent/v1/tasks HTTP/1.1\r\nX-Quvera-Pair: " + std::string(key) +
                   "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body));
    }
    // The relay serves every connection on one thread, in the order bytes arrive: once a
    // request sent later is answered, all that was sent before it has been taken in.
    void let_the_relay_catch_up() { ASSERT_EQ(ask("GET /api/agent/v1/health HTTP/1.1\r\n\r\n"), kHealth); }
    std::vector<std::string> events() {
        std::lock_guard g(lock);
        return emitted;
    }
    uint16_t port() const { return m_server->port(); }

    // Guards `emitted` and `decided`. The callbacks append to them while the relay handles a
    // request on its own thread, and the test thread reads them, so both go through this lock and
    // the accessors return copies.
    std::mutex lock;
    std::vector<std::string> emitted;
    TaskInbox inbox{[this](const std::string& body) {
        std::lock_guard g(lock);
        emitted.push_back(body);
    }};
    std::vector<std::pair<std::string, std::string>> decisions() {
        std::lock_guard g(lock);
        return decided;
    }
    std::vector<std::pair<std::string, std::string>> decided;
    ApprovalBoard approvals{[this](const std::string& id, std::string_view decision) {
        std::lock_guard g(lock);
        // The decision arrives as a view, so it is copied into a string that outlives the call.
        decided.emplace_back(id, std::string(decision));
    }};
    PairingKey pairing;
    // Constructed from the inbox, board and key above, so it has to stay declared after them.
    Routes routes{inbox, approvals, pairing, kPage};
    // Declared last and therefore destroyed first: the server's thread has to end before the
    // routes, inbox, board and lock that its callback uses go away.
    std::unique_ptr<RelayServer> m_server;
};

// Pins how loosely the request line is read. The query is ignored, and a bare "GET" with no target
// gets the page like "/". Method and path are case sensitive, so "get /" and "/M" are not found. A
// known path with another method also answers 404, not 405.
TEST_F(RelayTest, RoutesAnswerWithTheFixedLayout) {
    start();
    struct Case {
        std::string request;
        std::string expected;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", kPageAnswer},
        {"GET /m HTTP/1.1\r\n\r\n", kPageAnswer},
        {"GET /index.html?x=1 HTTP/1.1\r\n\r\n", kPageAnswer},
        {"GET /?pair=abc HTTP/1.1\r\n\r\n", kPageAnswer},
        {"GET\r\n\r\n", kPageAnswer},
        {"GET /M HTTP/1.1\r\n\r\n", kNotFound},
        {"get / HTTP/1.1\r\n\r\n", kNotFound},
        {"HEAD / HTTP/1.1\r\n\r\n", kNotFound},
        {"OPTIONS /api/agent/v1/tasks HTTP/1.1\r\n\r\n", kNotFound},
        {"GET /api/agent/v1/tasks HTTP/1.1\r\n\r\n", kNotFound},
        {"\r\n\r\n", kNotFound},
        {"GET /api/agent/v1/health HTTP/1.1\r\n\r\n", kHealth},
    };
    for (const auto& c : cases) EXPECT_EQ(ask(c.request), c.expected) << c.request;
}

TEST_F(RelayTest, TasksNeedThePairingKey) {
    start();
    inbox.mark_ready();
    const std::string refused = response("401 Unauthorized", "application/json", R"({"code":"unauthorized"})");
    std::string key = pairing.current();
    EXPECT_EQ(ask("POST /api/agent/v1/tasks HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}"), refused);
    // One key lacks its first character and the next has an extra one at the end, so neither a
    // suffix match nor a prefix match may be enough.
    EXPECT_EQ(task("{}", key.substr(1)), refused);
    EXPECT_EQ(task("{}", key + "x"), refused);
    // The inbox is ready, so a task let through by mistake would already show up here.
    EXPECT_TRUE(events().empty());

    // The header name matches in any letter case, and blanks around the value are not part of the
    // key.
    EXPECT_EQ(ask("POST /api/agent/v1/tasks HTTP/1.1\r\nx-QUVERA-pair:  " + key + " \r\nContent-Length: 3\r\n\r\n{1}"),
              kQueued);
    EXPECT_EQ(events(), std::vector<std::string>{"{1}"});

    pairing.renew();
    // The old key stops working as soon as renew() returns. The final list shows that {2} was not
    // held back for later either.
    EXPECT_EQ(task("{2}", key), refused);
    EXPECT_EQ(task("{3}", pairing.current()), kQueued);
    EXPECT_EQ(events(), (std::vector<std::string>{"{1}", "{3}"}));
}

const std::string kRefused = response("401 Unauthorized", "application/json", R"({"code":"unauthorized"})");
constexpr std::string_view kFirst = "perm_5f0c9a1e8b7d4c2fa6e1d3b9c8a7f601";
constexpr std::string_view kSecond = "perm_0b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e";

std::string decision_request(std::string_view key, std::string_view body) {
    return "POST /api/agent/v1/approvals/decision HTTP/1.1\r\nX-Quvera-Pair: " + std::string(key) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}
// Joins the values as raw text without JSON escaping, so neither may contain a quote or a
// backslash.
std::string decision_body(std::string_view id, std::string_view decision) {
    return R"({"id":")" + std::string(id) + R"(","decision":")" + std::string(decision) + R"("})";
}
std::string list_request(std::string_view key) {
    return "GET /api/agent/v1/approvals HTTP/1.1\r\nX-Quvera-Pair: " + std::string(key) + "\r\n\r\n";
}

TEST_F(RelayTest, ApprovalRoutesNeedThePairingKey) {
    start();
    ASSERT_TRUE(
        approvals.post(std::string(kFirst), Json{{"tool", "filesystem.write"}, {"target", "/home/u/secret.txt"}}));
    std::string key = pairing.current();
    struct Case {
        const char* what;
        std::string request;
    } cases[] = {
        {"list without a key", "GET /api/agent/v1/approvals HTTP/1.1\r\n\r\n"},
        {"list with a wrong key", list_request(key.substr(1) + "x")},
        {"decision without a key", "POST /api/agent/v1/approvals/decision HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}"},
        {"decision with a wrong key", decision_request(key + "x", decision_body(kFirst, "allow"))},
    };
    for (const auto& c : cases) EXPECT_EQ(ask(c.request), kRefused) << c.what;
    pairing.renew();
    EXPECT_EQ(ask(decision_request(key, decision_body(kFirst, "allow"))), kRefused)
        << "a renewed key ends the old pairing";
    EXPECT_TRUE(decisions().empty());
    EXPECT_EQ(approvals.snapshot()["approvals"].size(), 1u);  // still waiting for an answer
}

TEST_F(RelayTest, APhoneDecisionIsTakenOnceAndLateOnesChangeNothing) {
    start();
    const std::string key = pairing.current();
    const std::string ok = response("200 OK", "application/json", R"({"ok":true})");
    const std::string bad = response("400 Bad Request", "application/json", R"({"code":"bad_request"})");
    ASSERT_TRUE(approvals.post(std::string(kFirst), Json{{"tool", "filesystem.write"}}));
    ASSERT_TRUE(approvals.post(std::string(kSecond), Json{{"tool", "shell.run"}}));

    std::string listed = ask(list_request(key));
    auto body = Json::parse(listed.substr(listed.find("\r\n\r\n") + 4));
    EXPECT_EQ(
        body["approvals"],
        (Json::array({{{"tool", "filesystem.write"}, {"id", kFirst}}, {{"tool", "shell.run"}, {"id", kSecond}}})));

    struct Step {
        const char* what;
        std::string body;
        std::string expected;
    } steps[] = {
        {"an unknown id", decision_body("perm_ffffffffffffffffffffffffffffffff", "allow"), kNotFound},
        {"a decision that is neither", decision_body(kFirst, "always_allow"), bad},
        {"not JSON", "allow", bad},
        {"the first answer", decision_body(kFirst, "allow"), ok},
        {"the same answer again", decision_body(kFirst, "allow"), kNotFound},
        {"a change of mind", decision_body(kFirst, "deny"), kNotFound},
    };
    for (const auto& s : steps) EXPECT_EQ(ask(decision_request(key, s.body)), s.expected) << s.what;
    EXPECT_EQ(decisions(), (std::vector<std::pair<std::string, std::string>>{{std::string(kFirst), "allow"}}));

    // Answered on the desktop first: the phone is too late, and reads who answered.
    approvals.close(std::string(kSecond), "deny", "desktop");
    EXPECT_EQ(ask(decision_request(key, decision_body(kSecond, "allow"))), kNotFound);
    EXPECT_EQ(decisions().size(), 1u);
    auto after = approvals.snapshot();
    EXPECT_TRUE(after["approvals"].empty());
    EXPECT_EQ(after["closed"], (Json::array({{{"id", kFirst}, {"decision", "allow"}, {"by", "phone"}},
                                             {{"id", kSecond}, {"decision", "deny"}, {"by", "desktop"}}})));

    // A Page that starts again has no turn waiting: what an earlier one left is refused.
    ASSERT_TRUE(approvals.post("perm_" + std::string(32, 'c'), Json{{"tool", "shell.run"}}));
    approvals.close_all();
    EXPECT_EQ(ask(decision_request(key, decision_body("perm_" + std::string(32, 'c'), "allow"))), kNotFound);
    EXPECT_EQ(approvals.snapshot()["closed"].back(),
              (Json{{"id", "perm_" + std::string(32, 'c')}, {"decision", "deny"}, {"by", "desktop"}}));
}

TEST(ApprovalBoard, KeepsOnlyBoundedWellFormedRequests) {
    ApprovalBoard board([](const std::string&, std::string_view) {});
    const Json small{{"tool", "shell.run"}};
    struct Case {
        const char* what;
        std::string id;
        Json request;
        bool accepted;
    } cases[] = {
        {"a short id", "perm_1", small, false},
        {"an id with other characters", "perm_../../etc/passwd0000000", small, false},
        {"not an object", std::string(kFirst), Json("x"), false},
        {"over the size bound", std::string(kFirst),
         Json{{"detail", std::string(ApprovalBoard::kMaxRequestBytes, 'a')}}, false},
        {"a usable request", std::string(kFirst), small, true},
    };
    for (const auto& c : cases) EXPECT_EQ(board.post(c.id, c.request), c.accepted) << c.what;
    for (size_t i = 1; i < ApprovalBoard::kCapacity; ++i)
        EXPECT_TRUE(board.post("perm_" + std::string(24, 'a') + std::to_string(1000 + i), small));
    EXPECT_FALSE(board.post(std::string(kSecond), small)) << "a full board takes no more";
    EXPECT_EQ(board.snapshot()["approvals"].size(), ApprovalBoard::kCapacity);
    for (int i = 0; i < 30; ++i)
        board.close("perm_" + std::string(24, 'a') + std::to_string(1001 + i), "deny", "desktop");
    EXPECT_EQ(board.snapshot()["closed"].size(), ApprovalBoard::kOutcomesKept);
}

TEST_F(RelayTest, TasksWaitForThePageAndOnlyFiftyAreKept) {
    start();
    for (int i = 0; i < 51; ++i)
        EXPECT_EQ(task(R"({"title":"t)" + std::to_string(i) + R"("})", pairing.current()), kQueued);
    EXPECT_TRUE(events().empty());
    inbox.mark_ready();
    auto got = events();
    ASSERT_EQ(got.size(), 50u);
    EXPECT_EQ(got.front(), R"({"title":"t0"})");
    EXPECT_EQ(got.back(), R"({"title":"t49"})");
    inbox.mark_ready();  // a second call changes nothing
    EXPECT_EQ(events().size(), 50u);
    task("late", pairing.current());
    EXPECT_EQ(events().back(), "late");
}

// A reloaded Page listens again only once its intake has started: tasks that arrive in between
// wait for it instead of going to a document with no listener.
TEST_F(RelayTest, TasksWaitAgainWhileTheNextPageStarts) {
    start();
    inbox.mark_ready();
    task("a", pairing.current());
    // From here tasks are stored again, as before the first mark_ready(). "b" must appear only
    // after the next call, and "a", already delivered, must not come a second time.
    inbox.mark_unready();
    task("b", pairing.current());
    EXPECT_EQ(events(), std::vector<std::string>{"a"});
    inbox.mark_ready();
    EXPECT_EQ(events(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(RelayTest, BodiesArriveInPieces) {
    start();
    inbox.mark_ready();
    std::string key = pairing.current();
    // `with_head` travels in the same write as the head and `later` in another; `body` is what the
    // page should get. With a usable length the relay waits for the rest. Without one, as for
    // "ten" or a missing header, the body is just what came with the head. The signed "+10" counts
    // as 10.
    struct Case {
        std::string head;
        std::string with_head, later;
        std::string body;
    } cases[] = {
        {"Content-Length: 10", "", "0123456789", "0123456789"},
        {"Content-Length: 10", "0123", "456789", "0123456789"},
        {"CoNtEnT-LeNgTh: +10", "0123", "456789", "0123456789"},
        {"X-Other: 1\r\n Content-Length: 10", "0123", "456789", "0123"},  // a folded line is not the header
        {"Content-Length: ten", "0123", "456789", "0123"},
        {"X-Other: 1", "0123", "456789", "0123"},
    };
    for (const auto& c : cases) {
        Client client(port());
        client.send_text("POST /api/agent/v1/tasks HTTP/1.1\r\nX-Quvera-Pair: " + key + "\r\n" + c.head + "\r\n\r\n" +
                         c.with_head);
        // These are the rows without a usable length. The answer is read before `later` is sent,
        // which proves the relay was not waiting for it; the late bytes must not alter the
        // recorded body.
        if (c.body == c.with_head) {
            // Only what came with the head counts: the answer comes without the rest.
            EXPECT_EQ(client.read_all(), kQueued) << c.head;
            client.send_text(c.later);
        } else {
            let_the_relay_catch_up();  // so the rest comes as a read of its own
            client.send_text(c.later);
            EXPECT_EQ(client.read_all(), kQueued) << c.head;
        }
        EXPECT_EQ(events().back(), c.body) << c.head;
    }
    // A peer that stops sending early is answered with what arrived; bad bytes become U+FFFD.
    Client early(port());
    // Three bytes of an announced 100. The end of sending, not the length, completes this body.
    early.send_text("POST /api/agent/v1/tasks HTTP/1.1\r\nX-Quvera-Pair: " + key +
                    "\r\nContent-Length: 100\r\n\r\nab\xff");
    early.finish_sending();
    EXPECT_EQ(early.read_all(), kQueued);
    // The byte 0xff cannot occur in UTF-8, so its replacement turns the three bytes received into
    // five.
    EXPECT_EQ(events().back(), "ab\xef\xbf\xbd");
}

TEST_F(RelayTest, OversizedOrUnfinishedRequestsAreClosedUnanswered) {
    // The small bound lets a length of 1001 be one too many. That request is refused on its header
    // alone, as no body byte is ever sent.
    start(ServerOptions{.max_body = 1000});
    struct Case {
        const char* what;
        std::string bytes;
        bool finish;
    } cases[] = {
        {"no blank line within the head bound", "GET / HTTP/1.1\r\nX: " + std::string(65'600, 'a'), false},
        {"body over the bound", "POST /api/agent/v1/tasks HTTP/1.1\r\nContent-Length: 1001\r\n\r\n", false},
        {"closed before the head ended", "GET / HTTP/1.1\r\n", true},
    };
    for (const auto& c : cases) {
        Client client(port());
        client.send_text(c.bytes);
        // Only the third case ends its own input. In the others the client keeps the connection
        // open, so the close has to come from the relay.
        if (c.finish) client.finish_sending();
        // The empty string means closed without a byte. A connection left open would give nullopt
        // and fail too.
        EXPECT_EQ(client.read_all(), "") << c.what;
    }
    EXPECT_EQ(ask("GET /api/agent/v1/health HTTP/1.1\r\n\r\n"), kHealth);  // and the relay still serves
}

TEST_F(RelayTest, StalledPeersDoNotHoldUpOthers) {
    // The deadline lies far beyond the length of the test, so it cannot be what closes a peer. One
    // stalled and six idle connections make seven; the request below is the eighth and fits
    // without pushing any out.
    start(ServerOptions{.deadline = 10 * kPatience, .max_connections = 8});
    Client stalled(port());
    stalled.send_text("POST /api/agent/v1/tasks HTTP/1.1\r\nContent-Length: 50\r\n\r\nslow");
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 6; ++i) idle.push_back(std::make_unique<Client>(port()));

    // Served while the stalled peers are all still open.
    EXPECT_EQ(ask("GET /m HTTP/1.1\r\n\r\n"), kPageAnswer);
    // A look with no waiting: nullopt shows that the peer is still open and has been sent no
    // close.
    EXPECT_EQ(stalled.read_all(0ms), std::nullopt);
    for (auto& c : idle) EXPECT_EQ(c->read_all(0ms), std::nullopt);
}

TEST_F(RelayTest, StalledPeersAreClosedUnansweredAtTheDeadline) {
    constexpr auto deadline = 200ms;
    start(ServerOptions{.deadline = deadline, .max_connections = 8});
    // Taken before the first connection exists, so no connection's time can have started earlier
    // and the lower bound at the end cannot fail through slow connecting.
    auto opened = std::chrono::steady_clock::now();
    Client stalled(port());
    stalled.send_text("POST /api/agent/v1/tasks HTTP/1.1\r\nContent-Length: 50\r\n\r\nslow");
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 6; ++i) idle.push_back(std::make_unique<Client>(port()));

    EXPECT_EQ(stalled.read_all(), "");
    // Peers that never sent a byte fall under the same deadline as the one that stopped halfway
    // through its body.
    for (auto& c : idle) EXPECT_EQ(c->read_all(), "");
    EXPECT_GE(std::chrono::steady_clock::now() - opened, deadline);  // and not before it
}

TEST_F(RelayTest, AFullServerMakesRoomByClosingTheOldestConnection) {
    // With room for three, the helper request after the first and second idle peers is at most the
    // third connection and pushes nothing out. After the third idle peer it would be the fourth,
    // so that call is left to the request below, which is meant to displace idle[0].
    start(ServerOptions{.deadline = 10 * kPatience, .max_connections = 3});
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<Client>(port()));
        // Accepted in this order: a request answered in between shows the relay took the
        // connection before it, and the request below does the same for the third.
        if (i < 2) let_the_relay_catch_up();
    }
    EXPECT_EQ(ask("GET / HTTP/1.1\r\n\r\n"), kPageAnswer);
    EXPECT_EQ(idle[0]->read_all(), "");
    // This request takes the place idle[0] left free, so the other two must survive it.
    let_the_relay_catch_up();
    EXPECT_EQ(idle[1]->read_all(0ms), std::nullopt);  // still open
    EXPECT_EQ(idle[2]->read_all(0ms), std::nullopt);
}

// The first server must stay alive while the second starts, since it is what holds the port.
// Failure comes back as an error value, so the caller can go on without a relay.
TEST(RelayServer, ATakenPortIsReportedNotFatal) {
    auto answer = [](const RequestHead&, std::string) { return std::string(); };
    auto first = RelayServer::start({.address = "127.0.0.1", .port = 0}, answer);
    ASSERT_TRUE(first);
    auto second = RelayServer::start({.address = "127.0.0.1", .port = (*first)->port()}, answer);
    EXPECT_FALSE(second);
}

}  // namespace
}  // namespace qv::relay
