// Relay load check: many phones hold long polls while the desktops push; measures the time
// from a push being sent to the phone receiving it. The anchor is the same measurement with
// a single session in the same run, so the figure is a ratio, not a machine-dependent time.
// All traffic stays on loopback; every loop is bounded in count and time.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>
#include <vector>

#include "service.h"

using Json = nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

namespace {

int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now().time_since_epoch()).count();
}

// Adding 100000 keeps the ids equally long: session 0 is benchsession100000 and session 199 is
// benchsession100199.
std::string sid_of(int i) { return "benchsession" + std::to_string(100000 + i); }
const std::string kKey = "bench-key-0123456789abcdef";

// sent counts the timed pushes answered with 200, without the closing "done" messages, and
// latencies_us has one entry per timed message received. The two sizes agree when nothing was lost
// or delivered twice.
struct Result {
    std::vector<int64_t> latencies_us;
    int max_held = 0;
    size_t sent = 0;
};

double percentile(std::vector<int64_t> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return static_cast<double>(v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))]) /
           1000.0;
}

// `sessions` phones poll; pushers send `per_session` messages to each session, spread over time.
Result run(int port, int sessions, int per_session, int pushers) {
    Result result;
    std::mutex mutex;
    std::atomic<int> held{0}, max_held{0}, finished{0};
    // All sessions are registered before the first poll or push, so neither can meet an unknown
    // session.
    for (int i = 0; i < sessions; ++i) {
        httplib::Client c("127.0.0.1", port);
        c.set_tcp_nodelay(true);
        c.Post("/api/agent/relay/register",
               Json{{"sid", sid_of(i)}, {"key", kKey}, {"name", "bench"}, {"ver", "0"}}.dump(), "application/json");
    }
    std::vector<std::thread> pollers;
    for (int i = 0; i < sessions; ++i) {
        pollers.emplace_back([&, i] {
            httplib::Client c("127.0.0.1", port);
            c.set_tcp_nodelay(true);
            c.set_read_timeout(40);
            std::string path = "/api/agent/relay/p?sid=" + sid_of(i) + "&k=" + kKey + "&wait_ms=25000";
            auto deadline = SteadyClock::now() + std::chrono::seconds(60);
            bool stop = false;
            while (!stop && SteadyClock::now() < deadline) {
                int h = ++held;
                // Raises max_held to h without a lock. A failed exchange reloads m with the
                // current maximum, so the loop ends once this thread has stored h or another has
                // stored a value at least as high.
                for (int m = max_held.load(); h > m && !max_held.compare_exchange_weak(m, h);) {
                }
                auto r = c.Get(path);
                --held;
                // A failed poll ends this phone for good; messages it never received show up in
                // main as fewer delivered than sent.
                if (!r || r->status != 200) break;
                // Taken before parsing and before waiting for the mutex, so neither counts as
                // delivery time.
                int64_t at = now_us();
                Json answer = Json::parse(r->body, nullptr, false);
                for (auto& text : answer["msgs"]) {
                    Json msg = Json::parse(text.get<std::string>());
                    if (msg["type"] == "done") {
                        stop = true;
                        // Goes on to the rest of the answer, so a timed message listed after
                        // "done" is still recorded.
                        continue;
                    }
                    // All pollers append to the same vector.
                    std::lock_guard lock(mutex);
                    result.latencies_us.push_back(at - std::stoll(msg["text"].get<std::string>()));
                }
            }
            ++finished;
        });
    }
    // Let every poll be held before pushing.
    for (int i = 0; i < 200 && held.load() < sessions; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // held rises before the request goes out, so a full count does not yet mean the server holds
    // every poll. This pause covers the gap.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    std::vector<std::thread> senders;
    std::atomic<size_t> sent{0};
    for (int p = 0; p < pushers; ++p) {
        senders.emplace_back([&, p] {
            httplib::Client c("127.0.0.1", port);
            c.set_tcp_nodelay(true);
            // Seeded with the pusher's number, so each run repeats the same sequence of pauses.
            std::mt19937 rng(p);
            for (int round = 0; round < per_session; ++round) {
                // Deals the sessions out by stride: with 4 pushers and 200 sessions, pusher 1
                // serves 1, 5, 9 up to 197. Each session thus has one sender, and its messages go
                // out in order.
                for (int i = p; i < sessions; i += pushers) {
                    Json msg{{"type", "delta"}, {"text", std::to_string(now_us())}};
                    auto r = c.Post("/api/agent/relay/push",
                                    Json{{"sid", sid_of(i)}, {"k", kKey}, {"msgs", Json::array({msg.dump()})}}.dump(),
                                    "application/json");
                    if (r && r->status == 200) ++sent;
                }
                // Pauses 20 to 39 ms, which keeps the pushers from sending in step.
                std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 20));
            }
        });
    }
    // All timed pushes must be finished before "done" is sent; a phone that saw "done" early would
    // stop polling and leave later messages uncollected.
    for (auto& t : senders) t.join();
    httplib::Client c("127.0.0.1", port);
    c.set_tcp_nodelay(true);
    for (int i = 0; i < sessions; ++i)
        c.Post("/api/agent/relay/push",
               Json{{"sid", sid_of(i)}, {"k", kKey}, {"msgs", Json::array({Json{{"type", "done"}}.dump()})}}.dump(),
               "application/json");
    // The result is returned only after this, when no poller can still touch the latencies or
    // max_held.
    for (auto& t : pollers) t.join();
    result.max_held = max_held.load();
    result.sent = sent.load();
    return result;
}

}  // namespace

int main() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvcloud-bench-XXXXXX").string();
    std::filesystem::path dir = mkdtemp(tmpl.data());
    qvc::ServeOptions o;
    o.port = 0;
    o.data_dir = dir;
    o.max_relay_sessions_per_client = 1000;  // every simulated desktop connects from loopback
    o.max_connections_per_client = 100000;
    auto svc = qvc::Service::create(o, qvc::system_clock());
    if (!svc) {
        std::fprintf(stderr, "bench: %s\n", svc.error().c_str());
        return 1;
    }
    int port = (*svc)->bind().value_or(0);
    (*svc)->start();

    // One pusher sends 60 messages to one session, giving up to 60 samples for the anchor.
    Result anchor = run(port, 1, 60, 1);
    // Four pushers serve 50 sessions each with 20 messages, 4000 in all, on the same running
    // service as the anchor.
    Result load = run(port, 200, 20, 4);
    (*svc)->stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);

    double a50 = percentile(anchor.latencies_us, 0.5), l50 = percentile(load.latencies_us, 0.5);
    double l95 = percentile(load.latencies_us, 0.95), lmax = percentile(load.latencies_us, 1.0);
    std::printf("relay load: %d long polls held at once, %zu pushes sent, %zu delivered\n", load.max_held, load.sent,
                load.latencies_us.size());
    std::printf("relay push-to-delivery p50: %.2f ms under load vs %.2f ms anchor (1 session)  ratio %.2f\n", l50, a50,
                a50 > 0 ? l50 / a50 : 0.0);
    std::printf("relay push-to-delivery p95: %.2f ms  max: %.2f ms  (p95 / anchor p50 ratio %.2f)\n", l95, lmax,
                a50 > 0 ? l95 / a50 : 0.0);
    // Success needs every accepted push delivered exactly as often as sent, all 200 polls held at
    // once, and at least one anchor sample. The printed ratios do not affect the exit status.
    return load.latencies_us.size() == load.sent && load.max_held >= 200 && !anchor.latencies_us.empty() ? 0 : 1;
}
