#include "tools/mcp.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::Json;
using qv::tools::mcp_call;
using qv::tools::McpRequest;

namespace {

// Small scripted servers. Each reads requests line by line and answers by a rule; every
// one records its pid (and the pid of a helper child it starts) so the test can check
// that nothing is left running.
const char* kServerPrelude = R"JS(
const fs = require('fs');
const { spawn } = require('child_process');
const helper = spawn('sleep', ['300'], { stdio: 'ignore' });
fs.writeFileSync(process.env.PID_FILE, process.pid + ' ' + helper.pid);
const seen = [];
let buf = '';
function send(x) { process.stdout.write((typeof x === 'string' ? x : JSON.stringify(x)) + '\n'); }
process.stdin.on('data', d => {
  buf += d;
  let i;
  while ((i = buf.indexOf('\n')) >= 0) {
    const line = buf.slice(0, i); buf = buf.slice(i + 1);
    const m = JSON.parse(line); seen.push(m); onMessage(m);
  }
});
)JS";

struct Script {
    std::string name, body;
};

// The name is also the stem of the script and pid files. onMessage is a function declaration, so
// the prelude placed before it can call it. The helper ignores stdio, so once node exits nothing
// else holds its stdout open and the reader sees end of output.
const Script kScripts[] = {
    {"normal", R"JS(
send('banner: starting up');
function onMessage(m) {
  if (m.method === 'initialize') {
    send({ jsonrpc: '2.0', method: 'notifications/message', params: {} });
    send({ jsonrpc: '2.0', id: 1, result: { protocolVersion: '2024-11-05', capabilities: {} } });
  } else if (m.id === 2) {
    send({ jsonrpc: '2.0', id: 99, method: 'roots/list' });
    send('{ not json');
    send({ jsonrpc: '2.0', id: 2, result: { seen, env: process.env.MCP_TEST_VALUE } });
  }
})JS"},
    {"init_error", R"JS(
function onMessage(m) {
  if (m.method === 'initialize') send({ jsonrpc: '2.0', id: 1, error: { code: -32600, message: 'nope' } });
  else if (m.id === 2) send({ jsonrpc: '2.0', id: 2, error: { code: -32601, message: 'Method not found' } });
})JS"},
    {"string_id", R"JS(
function onMessage(m) {
  if (m.method === 'initialize') send({ jsonrpc: '2.0', id: 1, result: {} });
  else if (m.id === 2) { send({ jsonrpc: '2.0', id: '2', result: {} }); send({ jsonrpc: '2.0', id: 2.5, result: {} }); setTimeout(() => process.exit(0), 50); }
})JS"},
    {"silent", R"JS(function onMessage(m) {})JS"},
    {"garbage", R"JS(
send('hello'); send('{"jsonrpc":"2.0","id":"1"}'); process.stdout.write(Buffer.from([0xff, 0xfe, 0x0a]));
function onMessage(m) { if (m.method === 'initialize') send({ jsonrpc: '2.0', id: 1, result: {} }); })JS"},
    {"exits", R"JS(process.exit(0); function onMessage(m) {})JS"},
};

class McpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        temp = std::make_unique<qv::test::TempDir>();
        dir = temp->path();
        // The prelude goes first because the bodies use its send and seen. It also writes the pid
        // file before the body runs, so even "exits" leaves pids to check.
        for (const auto& s : kScripts) std::ofstream(dir / (s.name + ".js")) << kServerPrelude << s.body;
    }
    static void TearDownTestSuite() { temp.reset(); }

    McpRequest request(const std::string& script, std::optional<uint64_t> timeout = 10) {
        pid_file = dir / (script + ".pid");
        // A pid file left by an earlier run would make expect_nothing_left look at the wrong
        // processes.
        fs::remove(pid_file);
        McpRequest r;
        r.command = "node";
        r.args = {(dir / (script + ".js")).string()};
        r.env = {{"PID_FILE", pid_file.string()}, {"MCP_TEST_VALUE", "v=1"}};
        r.method = "tools/list";
        r.timeout_secs = timeout;
        return r;
    }

    static bool alive(int pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        if (!std::getline(stat, text)) return false;
        // The state letter follows the command name, which is in parentheses and may itself
        // contain spaces or ")", hence the search from the end. In "42 (sleep) S 1" the last ")"
        // is at index 9 and the state at 11. A zombie (Z) counts as gone: it has ended and is
        // waiting to be reaped.
        return text[text.rfind(')') + 2] != 'Z';
    }

    // The server and its helper child are gone soon after the call returned.
    void expect_nothing_left() {
        int server = 0, helper = 0;
        std::ifstream(pid_file) >> server >> helper;
        // Zero means the pid file is missing or unreadable. The assertion leaves this helper, not
        // the test that called it.
        ASSERT_GT(server, 0);
        // Polls for up to 100 × 20 ms = 2 s, because the server is reaped on a detached thread
        // after mcp_call returns.
        for (int i = 0; i < 100 && (alive(server) || alive(helper)); ++i) std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(alive(server));
        EXPECT_FALSE(alive(helper));
    }

    static inline std::unique_ptr<qv::test::TempDir> temp;
    static inline fs::path dir;
    // Set by request(), or by the test itself when it builds its request another way;
    // expect_nothing_left reads it.
    fs::path pid_file;
};

TEST_F(McpTest, HandshakeThenRequestAnswered) {
    auto r = request("normal");
    r.params = {{"cursor", "x"}};
    auto reply = mcp_call(r);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["id"], 2);
    const auto& seen = (*reply)["result"]["seen"];
    // The server echoes what it received, so this pins both the number and the order of the
    // messages. The banner, the notification, id 99 and the broken JSON sent in between must not
    // be taken for the answer.
    ASSERT_EQ(seen.size(), 3u);
    // The version comes from build_info(), so this literal has to change along with it.
    EXPECT_EQ(seen[0], Json::parse(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":
        "2024-11-05","capabilities":{},"clientInfo":{"name":"quvera-desktop","version":"0.1.12"}}})"));
    // Neither id nor params may appear here: message() leaves out a field whose optional is empty.
    EXPECT_EQ(seen[1], Json::parse(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
    EXPECT_EQ(seen[2], Json::parse(R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":"x"}})"));
    // The value contains "=" itself, so this also shows that it reaches the server whole.
    EXPECT_EQ((*reply)["result"]["env"], "v=1");
    expect_nothing_left();
}

TEST_F(McpTest, ErrorAnswersAreResults) {
    auto reply = mcp_call(request("init_error"));
    ASSERT_TRUE(reply) << reply.error();
    // This text belongs to the answer with id 2. The error "nope" sent for initialize did not stop
    // the exchange, since wait_for matches ids and does not look at the content.
    EXPECT_EQ((*reply)["error"]["message"], "Method not found");
    expect_nothing_left();
}

TEST_F(McpTest, FailuresOfTheExchange) {
    struct Case {
        std::string script;
        std::string error;
    } cases[] = {
        // A server that ended, or whose output cannot be read, is not a slow one: each of these
        // once reported a timeout.
        {"string_id", "MCP 服务器已退出或输出无法读取，未返回响应"},  // exits after the non-matching ids
        {"garbage", "MCP 服务器已退出或输出无法读取，未返回响应"},    // the invalid UTF-8 line ends reading
        {"exits", "MCP 服务器已退出或输出无法读取，未返回响应"},
    };
    for (const auto& c : cases) {
        auto start = std::chrono::steady_clock::now();
        auto reply = mcp_call(request(c.script));
        ASSERT_FALSE(reply) << c.script;
        EXPECT_EQ(reply.error(), c.error) << c.script;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.script;
        expect_nothing_left();
    }
    McpRequest missing;
    missing.command = "no-such-mcp-server-quvera";
    auto reply = mcp_call(missing);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "MCP 服务器启动失败: No such file or directory (os error 2)");
}

TEST_F(McpTest, SilentServerHitsTheFiveSecondFloor) {
    auto start = std::chrono::steady_clock::now();
    // Zero is a given value, not an absent one, so the default of 60 does not apply and the clamp
    // raises it to 5.
    auto reply = mcp_call(request("silent", 0));
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "MCP 初始化超时");
    // The lower bound leaves a little slack under 5 s; the upper one leaves time for starting the
    // process.
    EXPECT_GE(took, 4900ms);
    EXPECT_LT(took, 7s);
    expect_nothing_left();
}

// Servers that stop reading and never exit by themselves: `sh` reads lines one byte at a
// time, so after its last `read` nothing more leaves the pipe. Each records its pid and
// that of a helper in its process group.
McpRequest stuck_server(const fs::path& pid_file, const std::string& answered_ids) {
    std::string script = R"(sleep 300 & echo "$$ $!" > "$PID_FILE"
for id in )" + answered_ids +
                         R"(; do
  while read -r line; do case "$line" in *'"id":'$id*) break;; esac; done
  printf '{"jsonrpc":"2.0","id":%s,"result":{"answered":%s}}\n' "$id" "$id"
done
exec sleep 100000
)";
    McpRequest r;
    r.command = "sh";
    r.args = {"-c", script};
    r.env = {{"PID_FILE", pid_file.string()}};
    r.method = "tools/call";
    r.timeout_secs = 5;
    return r;
}

TEST_F(McpTest, ServerThatStopsReadingOrNeverExitsCannotHoldTheCall) {
    struct Case {
        const char* name;
        std::string answered_ids;
        size_t params_bytes;
        std::optional<std::string> error;  // nullopt: answered
    } cases[] = {
        // Stops reading after the handshake: writing 1 MB of params must give up at the deadline.
        {"stops_reading", "1", 1 << 20, "MCP 响应超时"},
        // The request fits the pipe, but no answer comes.
        {"never_answers", "1", 100, "MCP 响应超时"},
        // Answers, then lives on.
        {"never_exits", "1 2", 100, std::nullopt},
    };
    for (const auto& c : cases) {
        pid_file = dir / (std::string(c.name) + ".pid");
        fs::remove(pid_file);
        auto r = stuck_server(pid_file, c.answered_ids);
        // 1 << 20 is 1,048,576 bytes, far more than the 64 KiB a Linux pipe holds by default, so
        // that write blocks. With 100 bytes the write completes and the wait for the answer is
        // what runs out.
        r.params = {{"blob", std::string(c.params_bytes, 'x')}};
        // On a worker, so a call that hangs fails the test instead of stalling it.
        auto done = std::make_shared<std::promise<qv::Result>>();
        auto reply_future = done->get_future();
        // The detached thread shares ownership of the promise and has its own copy of the request,
        // so neither depends on this loop iteration.
        std::thread([done, r] { done->set_value(mcp_call(r)); }).detach();
        if (reply_future.wait_for(60s) != std::future_status::ready) {
            int server = 0, helper = 0;
            std::ifstream(pid_file) >> server >> helper;
            // A negative pid signals the whole process group with that id, which takes the helper
            // along.
            if (server > 0) ::kill(-server, SIGKILL);  // frees the stuck call
            ADD_FAILURE() << c.name << ": the call did not return";
            reply_future.wait();
            continue;
        }
        auto reply = reply_future.get();
        if (c.error) {
            ASSERT_FALSE(reply) << c.name;
            EXPECT_EQ(reply.error(), *c.error) << c.name;
        } else {
            ASSERT_TRUE(reply) << c.name << ": " << reply.error();
            EXPECT_EQ((*reply)["result"]["answered"], 2) << c.name;
        }
        // Also checked after an answered call: that server would sleep on for 100,000 seconds, so
        // its absence shows that the call ended it.
        expect_nothing_left();
    }
}

// The real reference server from npm, as the Page uses it.
TEST(McpEverything, ListsToolsAndCallsEcho) {
    auto root = fs::path(__FILE__).parent_path().parent_path().parent_path();
    auto server = root / "node_modules/@modelcontextprotocol/server-everything/dist/index.js";
    ASSERT_TRUE(fs::exists(server)) << "run npm install at the repository root";
    McpRequest list{"node", {server.string(), "stdio"}, {}, "tools/list", Json::object(), 60};
    auto tools = mcp_call(list);
    ASSERT_TRUE(tools) << tools.error();
    bool has_echo = false;
    for (const auto& t : (*tools)["result"]["tools"]) has_echo |= t["name"] == "echo";
    EXPECT_TRUE(has_echo);

    McpRequest call{"node",
                    {server.string(), "stdio"},
                    {},
                    "tools/call",
                    {{"name", "echo"}, {"arguments", {{"message", "你好 quvera"}}}},
                    120};
    auto echoed = mcp_call(call);
    ASSERT_TRUE(echoed) << echoed.error();
    auto text = (*echoed)["result"]["content"][0]["text"].get<std::string>();
    EXPECT_NE(text.find("你好 quvera"), std::string::npos) << text;
}

}  // namespace
