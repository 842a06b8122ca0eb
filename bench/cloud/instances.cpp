// Two quvera-cloud instances on one PostgreSQL against one instance: relay push-to-delivery
// across the two (a phone's message through B reaching the desktop's poll held by A) against
// one instance on SQLite, and the time per request of a read route with the clients spread
// over two instances against all of them on one. Both figures are ratios within one run.
// Needs the private server of cloud/tests/with-postgres.sh (QV_CLOUD_TEST_PG_*).
#include <httplib.h>
#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "crypto.h"
#include "service.h"

using Json = nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

namespace {

// The steady clock does not jump when the system time is set. Sender and poller threads read it in
// one process, so a push time carried inside a message can be subtracted from the arrival time
// directly.
int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now().time_since_epoch()).count();
}

const std::string kSid = "benchinstances1", kKey = "bench-key-0123456789abcdef";

// The ratio is value over anchor and meets the target when it is no larger: 3 ms against an anchor
// of 2 ms gives 1.50, within a target of 2. An anchor of 0 or less gives ratio 0, so main calls
// this only once both figures are above 0.
void row(const std::string& figure, double value, double anchor, const char* unit, double target) {
    double ratio = anchor > 0 ? value / anchor : 0;
    std::printf("ROW %s: %.3f %s | anchor %.3f %s | ratio %.2f | target <= %.3g | %s\n", figure.c_str(), value, unit,
                anchor, unit, ratio, target, ratio <= target ? "meets" : "SHORT");
    // BENCH_ROWS names a file that gets one JSON object per line. It is opened for appending, so
    // both rows, and those of earlier runs, stay in it.
    if (const char* file = std::getenv("BENCH_ROWS")) {
        std::ofstream out(file, std::ios::app);
        out << Json{{"figure", figure}, {"value", value}, {"anchor", anchor},
                    {"unit", unit},     {"ratio", ratio}, {"target", target}}
                   .dump()
            << "\n";
    }
}

// Writes "missing" with the reason in place of value, anchor and ratio, so a reader of the rows
// can tell a skipped figure from a measured one.
void missing(const std::string& figure, const std::string& why, double target) {
    std::printf("ROW %s: not measured (%s) | target <= %.3g\n", figure.c_str(), why.c_str(), target);
    if (const char* file = std::getenv("BENCH_ROWS")) {
        std::ofstream out(file, std::ios::app);
        out << Json{{"figure", figure}, {"target", target}, {"missing", why}}.dump() << "\n";
    }
}

// Owns its service. A failed start leaves svc null and port 0.
struct Instance {
    std::unique_ptr<qvc::Service> svc;
    int port = 0;
};

Instance start(const std::filesystem::path& dir, const qvc::DatabaseOptions& db) {
    qvc::ServeOptions o;
    // Port 0 has the system pick a free port, so two instances can run side by side; bind() gives
    // the chosen one.
    o.port = 0;
    o.data_dir = dir;
    o.database = db;
    o.max_connections_per_client = 100000;
    auto svc = qvc::Service::create(o, qvc::system_clock());
    if (!svc) {
        std::fprintf(stderr, "bench: %s\n", svc.error().c_str());
        return {};
    }
    Instance i;
    i.port = (*svc)->bind().value_or(0);
    (*svc)->start();
    i.svc = std::move(*svc);
    return i;
}

// p50 of push (through `push_port`) to delivery (to a poll held on `poll_port`), in ms.
double relay_p50(int poll_port, int push_port, int rounds) {
    // The session is registered on the polling side only. When the two ports differ, the pushing
    // instance can know of it only through what the two instances share.
    httplib::Client reg("127.0.0.1", poll_port);
    reg.Post("/api/agent/relay/register", Json{{"sid", kSid}, {"key", kKey}, {"name", "bench"}}.dump(),
             "application/json");
    std::vector<int64_t> lat;
    std::atomic<bool> stop{false};
    std::thread poller([&] {
        httplib::Client c("127.0.0.1", poll_port);
        c.set_tcp_nodelay(true);
        // Longer than the 25 s the server may hold a poll, so an idle poll ends with the server's
        // answer and not with a client timeout.
        c.set_read_timeout(40);
        // Checked only between polls, so a poll begun just before the deadline still runs to its
        // own end.
        auto deadline = SteadyClock::now() + std::chrono::seconds(60);
        while (!stop && SteadyClock::now() < deadline) {
            auto r = c.Post("/api/agent/relay/poll", Json{{"sid", kSid}, {"key", kKey}, {"wait_ms", 25000}}.dump(),
                            "application/json");
            if (!r || r->status != 200) {
                std::fprintf(stderr, "bench: relay poll failed: %s\n",
                             r ? r->body.c_str() : httplib::to_string(r.error()).c_str());
                break;
            }
            // Taken once, before parsing, so JSON work is not counted as delivery time. Messages
            // that arrive in one answer share it.
            int64_t at = now_us();
            Json answer = Json::parse(r->body, nullptr, false);
            // Each entry is a string that itself holds JSON, hence the second parse. The closing
            // "done" ends the loop and adds no sample.
            for (auto& text : answer["msgs"]) {
                Json msg = Json::parse(text.get<std::string>(), nullptr, false);
                if (msg.value("type", "") == "done")
                    stop = true;
                else
                    lat.push_back(at - std::stoll(msg.value("at", "0")));
            }
        }
    });
    // Gives the poller time to connect and have its first poll held; otherwise the first samples
    // would include that set-up.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    httplib::Client phone("127.0.0.1", push_port);
    phone.set_tcp_nodelay(true);
    for (int i = 0; i < rounds; ++i) {
        Json msg{{"type", "task"}, {"at", std::to_string(now_us())}};
        phone.Post("/api/agent/relay/p", Json{{"sid", kSid}, {"k", kKey}, {"msg", msg.dump()}}.dump(),
                   "application/json");
        // Leaves the poller time to take the answer and open its next poll before the following
        // push.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // Goes out last on the same client, so it follows the timed messages and lets join return
    // without waiting for the deadline.
    phone.Post("/api/agent/relay/p", Json{{"sid", kSid}, {"k", kKey}, {"msg", Json{{"type", "done"}}.dump()}}.dump(),
               "application/json");
    poller.join();
    // 0 stands for "no sample"; main treats it as not measured.
    if (lat.empty()) return 0;
    std::sort(lat.begin(), lat.end());
    // The upper median: 60 samples give index 30, the 31st smallest. Microseconds become
    // milliseconds, so 2500 gives 2.5.
    return static_cast<double>(lat[lat.size() / 2]) / 1000.0;
}

// Wall time per account read with `clients` kept-alive clients spread over `ports`, in ms.
double read_ms_per_request(const std::vector<int>& ports, const std::string& token, int clients, int each) {
    // The time spans all threads and is divided by all requests, so the result is the inverse of
    // throughput, not the latency of one request: 32 clients with 150 reads each make 4800, and
    // 2400 ms for them gives 0.5 ms.
    auto t0 = SteadyClock::now();
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            // Clients take the ports in turn: with two ports, 32 clients split into 16 and 16.
            httplib::Client cl("127.0.0.1", ports[static_cast<size_t>(c) % ports.size()]);
            cl.set_keep_alive(true);
            httplib::Headers h{{"Authorization", "Bearer " + token}};
            for (int i = 0; i < each; ++i)
                if (auto r = cl.Get("/api/me", h); r && r->status == 200) ++ok;
        });
    }
    for (auto& t : threads) t.join();
    double ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count();
    // One failed read voids the whole figure, because requests that fail quickly would make the
    // time per request look better.
    return ok.load() == clients * each ? ms / (clients * each) : 0;
}

bool admin(const std::string& sql) {
    // Connects to the postgres database, since PostgreSQL cannot drop the database a session is
    // connected to.
    std::string url = std::string("postgresql:///postgres?host=") + std::getenv("QV_CLOUD_TEST_PG_HOST") +
                      "&user=" + std::getenv("QV_CLOUD_TEST_PG_USER");
    const char* keys[] = {"dbname", "password", nullptr};
    const char* values[] = {url.c_str(), std::getenv("QV_CLOUD_TEST_PG_PASSWORD"), nullptr};
    // The final 1 lets libpq expand the URL given as dbname. The password travels as its own
    // keyword and needs no URL escaping.
    PGconn* c = PQconnectdbParams(keys, values, 1);
    bool done = false;
    if (PQstatus(c) == CONNECTION_OK) {
        PGresult* r = PQexec(c, sql.c_str());
        done = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
    }
    // Needed after a failed connection too, as libpq allocates the object either way.
    PQfinish(c);
    return done;
}

}  // namespace

// Returns 1 when a figure could not be measured; a measured figure that falls short of its target
// leaves the status at 0.
int main() {
    const std::string relay_figure = "cloud relay push-to-delivery p50, two instances on PostgreSQL vs one on SQLite";
    const std::string read_figure = "cloud account reads, time per request with two instances vs one (>= 1.6x rps)";
    if (!std::getenv("QV_CLOUD_TEST_PG_HOST")) {
        missing(relay_figure, "no PostgreSQL; run under cloud/tests/with-postgres.sh", 2);
        missing(read_figure, "no PostgreSQL; run under cloud/tests/with-postgres.sh", 0.625);
        return 1;
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvcloud-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer.
    std::filesystem::path dir = mkdtemp(tmpl.data());
    if (!qvc::crypto_init() || !admin("CREATE DATABASE qv_bench_instances")) {
        std::fprintf(stderr, "bench: cannot create the database\n");
        return 1;
    }
    // The second field is the name of the environment variable with the password, not the password
    // itself.
    qvc::DatabaseOptions pg{std::string("postgresql:///qv_bench_instances?host=") +
                                std::getenv("QV_CLOUD_TEST_PG_HOST") + "&user=" + std::getenv("QV_CLOUD_TEST_PG_USER"),
                            "QV_CLOUD_TEST_PG_PASSWORD",
                            {}};
    int status = 0;
    {
        Instance lite = start(dir / "sqlite", {});
        double anchor = relay_p50(lite.port, lite.port, 60);
        // Stopped before the PostgreSQL pair starts, so it takes no processor time from the next
        // measurement.
        lite.svc->stop();

        Instance a = start(dir / "pg", pg), b = start(dir / "pg", pg);
        double across = relay_p50(a.port, b.port, 60);
        if (anchor > 0 && across > 0) {
            row(relay_figure, across, anchor, "ms", 2);
        } else {
            std::fprintf(stderr, "bench: relay not measured (p50 %.3f ms across, %.3f ms anchor)\n", across, anchor);
            status = 1;
        }

        // The account and token are made through a, yet b accepts the token because both read the
        // same tokens table.
        auto user = a.svc->context().accounts->add_user("bench@example.com", "bench", "bench password", 0);
        auto token =
            user ? a.svc->context().accounts->issue_token(user->id, qvc::TokenKind::Api) : std::unexpected("no user");
        if (token) {
            (void)read_ms_per_request({a.port}, *token, 8, 50);  // warm both up
            (void)read_ms_per_request({b.port}, *token, 8, 50);
            // Both runs send the same 4800 requests from 32 clients; only the spread over ports
            // differs.
            double one = read_ms_per_request({a.port}, *token, 32, 150);
            double two = read_ms_per_request({a.port, b.port}, *token, 32, 150);
            if (one > 0 && two > 0)
                row(read_figure, two, one, "ms", 0.625);
            else
                status = 1;
        } else {
            status = 1;
        }
        a.svc->stop();
        b.svc->stop();
    }
    // Runs after the block above has destroyed the services. FORCE ends sessions that are still
    // connected, which would otherwise block the drop.
    admin("DROP DATABASE IF EXISTS qv_bench_instances WITH (FORCE)");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return status;
}
