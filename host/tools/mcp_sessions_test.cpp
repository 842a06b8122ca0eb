/*
 * Drives McpSessions against live servers: npm packages and fixture scripts started as child
 * processes, and one HTTP server on loopback. A test describes a server in an McpServerSpec, sends
 * requests through McpSessions, which starts the server when a call needs it, and then compares
 * the reply with what status() reports under the same name. Tests that need sessions build their
 * own object, so no server process is shared between them. The process checks read /proc and so
 * need Linux, and node and the npm packages must be installed.
 */
#include "tools/mcp_sessions.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "platform/credentials.h"
#include "tools/mcp_questions.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::Json;
using qv::tools::McpServerSpec;
using qv::tools::McpSession;
using qv::tools::McpSessions;

namespace {

// Three steps up from this source: host/tools, host, then the repository root.
const fs::path kRoot = fs::path(__FILE__).parent_path().parent_path().parent_path();
const fs::path kFixtures = fs::path(__FILE__).parent_path() / "mcp_fixtures";

// EXPECT rather than ASSERT, because ASSERT can only return from a void function. With a package
// missing the path is still returned, so the test goes on and fails again at its first call.
std::string npm_server(const std::string& package) {
    auto path = kRoot / "node_modules/@modelcontextprotocol" / package / "dist/index.js";
    EXPECT_TRUE(fs::exists(path)) << "run npm ci at the repository root";
    return path.string();
}

// The name is what status_of and sync go by, so two specs that should run side by side need
// different names.
McpServerSpec node_server(const std::string& name, std::vector<std::string> args) {
    McpServerSpec spec{.name = name};
    spec.config.command = "node";
    spec.config.args = std::move(args);
    return spec;
}

// The way npx starts a server: a launcher process with the server as its child.
McpServerSpec launched_server(const std::string& name, const std::string& script) {
    // With -e there is no script file, so the path given after the code lands in process.argv[1].
    // The inherited streams let the inner server use the session's pipes directly; the launcher
    // only passes on its exit code, or 1 when a signal ended it and the code is null.
    return node_server(name, {"-e",
                              "require('child_process').spawn(process.execPath, [process.argv[1]], {stdio: 'inherit'})"
                              ".on('exit', c => process.exit(c ?? 1))",
                              script});
}

// An absolute deadline counted from now, so it has to be made anew for each call and not kept for
// later ones.
auto in(std::chrono::seconds s) { return std::chrono::steady_clock::now() + s; }

// Sends one tools/call with a minute to spare for a first start. The error text is only evaluated
// when the check fails, so a good reply never has error() read. A failed call gives a null Json.
Json call_tool(McpSessions& sessions, const McpServerSpec& spec, const std::string& tool, Json arguments) {
    auto reply = sessions.call(spec, "tools/call", {{"name", tool}, {"arguments", std::move(arguments)}}, in(60s));
    EXPECT_TRUE(reply) << reply.error();
    return reply ? *reply : Json();
}

// The reply must have a result with at least one content entry; only the text member itself may be
// absent, which gives an empty string.
std::string first_text(const Json& reply) { return reply["result"]["content"][0].value("text", ""); }

// Returns a copy, as the status list lives only for the loop. Null means that no session has this
// name, which the removal test relies on.
Json status_of(McpSessions& sessions, const std::string& name) {
    for (auto& s : sessions.status())
        if (s["server"] == name) return s;
    return Json();
}

// The command name stands in parentheses and may itself hold spaces or parentheses, so the state
// is found from the last ')'. In "1234 (node) S 1200" it is the S, two places further on. A zombie
// counts as dead: it has ended and only waits to be collected.
bool alive(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    return text[text.rfind(')') + 2] != 'Z';
}

// Finds direct children only, by comparing the parent pid in every process's stat. Entries of
// /proc without a readable stat line are passed over before their name is turned into a number, as
// stoi would throw on it.
std::vector<int> children_of(int pid) {
    std::vector<int> out;
    for (const auto& d : fs::directory_iterator("/proc")) {
        std::ifstream stat(d.path() / "stat");
        std::string text;
        if (!std::getline(stat, text) || text.rfind(')') == std::string::npos) continue;
        std::istringstream rest(text.substr(text.rfind(')') + 2));
        char state;
        int ppid;
        rest >> state >> ppid;
        if (ppid == pid && state != 'Z') out.push_back(std::stoi(d.path().filename().string()));
    }
    return out;
}

// A killed process does not vanish at once, so this polls 150 times at 20 ms, about 3 s, and then
// looks one last time.
bool gone_soon(int pid) {
    for (int i = 0; i < 150 && alive(pid); ++i) std::this_thread::sleep_for(20ms);
    return !alive(pid);
}

// The server counts the thoughts it holds in memory, so a length of 2 shows that one process took
// both calls. A fresh process for the second call would report 1.
TEST(McpSessions, SequentialThinkingSeesTheEarlierThought) {
    McpSessions sessions;
    auto spec = node_server("thinking", {npm_server("server-sequential-thinking")});
    Json thought = {
        {"thought", "先列出已知条件"}, {"thoughtNumber", 1}, {"totalThoughts", 2}, {"nextThoughtNeeded", true}};
    auto first = call_tool(sessions, spec, "sequentialthinking", thought);
    thought["thought"] = "再推出结论";
    thought["thoughtNumber"] = 2;
    thought["nextThoughtNeeded"] = false;
    auto second = call_tool(sessions, spec, "sequentialthinking", thought);
    auto history = Json::parse(first_text(second));
    EXPECT_EQ(history["thoughtHistoryLength"], 2) << first_text(second);
}

TEST(McpSessions, MemoryServerKeepsTheEntityInTheSameProcess) {
    // Declared before the sessions and so destroyed after them; the directory outlives the object
    // whose server writes into it.
    qv::test::TempDir dir;
    McpSessions sessions;
    auto spec = node_server("memory", {npm_server("server-memory")});
    spec.config.env = {{"MEMORY_FILE_PATH", (dir.path() / "memory.jsonl").string()}};
    call_tool(sessions, spec, "create_entities",
              {{"entities", {{{"name", "Quvera"}, {"entityType", "program"}, {"observations", {"常驻桌面"}}}}}});
    // The graph is also written to a file, so finding the entity again would not prove that the
    // process stayed the same. The pid taken between the two calls does.
    auto pid = status_of(sessions, "memory")["pid"];
    auto graph = call_tool(sessions, spec, "read_graph", Json::object());
    EXPECT_NE(first_text(graph).find("常驻桌面"), std::string::npos) << graph.dump();
    EXPECT_EQ(status_of(sessions, "memory")["pid"], pid);
    EXPECT_EQ(status_of(sessions, "memory")["state"], "running");
}

TEST(McpSessions, LegacyServerNegotiatesAHandshakeVersion) {
    McpSessions sessions;
    auto spec = node_server("everything", {npm_server("server-everything"), "stdio"});
    auto echoed = call_tool(sessions, spec, "echo", {{"message", "你好"}});
    EXPECT_NE(first_text(echoed).find("你好"), std::string::npos);
    auto status = status_of(sessions, "everything");
    EXPECT_EQ(status["era"], "legacy");
    EXPECT_EQ(status["protocol_version"], "2025-11-25");
}

// A server of the first revision: the probe is refused, the handshake agrees on its version, and
// what it asks of the client (the workspace as roots) is answered over the same session.
TEST(McpSessions, OldServerIsAnsweredItsRootsAndHeardWhenItsToolsChange) {
    McpSessions sessions;
    auto spec = node_server("legacy", {(kFixtures / "legacy_server.cjs").string()});
    // A space and non-ASCII letters are chosen to test the file URI: each UTF-8 byte is
    // percent-encoded (我 becomes %E6%88%91, the space %20), while the slashes stay.
    spec.roots = {"/home/user/我的 项目"};
    auto listed = sessions.call(spec, "tools/list", Json::object(), in(30s));
    ASSERT_TRUE(listed) << listed.error();
    // Checked before the tool runs, so that the true value further down can only come from what
    // the server sent during that call.
    EXPECT_FALSE(status_of(sessions, "legacy")["tools_stale"]);
    auto reply = call_tool(sessions, spec, "roots", Json::object());
    // The text of the reply is itself JSON, in which the server gives back the answer and the
    // initialize parameters it received.
    auto seen = Json::parse(first_text(reply));
    EXPECT_EQ(seen["answer"]["result"]["roots"][0]["uri"], "file:///home/user/%E6%88%91%E7%9A%84%20%E9%A1%B9%E7%9B%AE");
    // The server's request id is a string and must come back unchanged.
    EXPECT_EQ(seen["answer"]["id"], "r1");
    // This is the version the client offered. The server settled on 2024-11-05, which is what the
    // status holds below.
    EXPECT_EQ(seen["initParams"]["protocolVersion"], "2025-11-25");
    // Compared as a whole: with roots set and no asker, roots is the only capability declared. The
    // question test below has the reverse, an asker without roots.
    EXPECT_EQ(seen["initParams"]["capabilities"], Json::parse(R"({"roots":{"listChanged":true}})"));
    auto status = status_of(sessions, "legacy");
    EXPECT_EQ(status["protocol_version"], "2024-11-05");
    EXPECT_EQ(status["server_info"]["name"], "legacy-test");
    EXPECT_TRUE(status["tools_stale"]);
    auto log = sessions.log("legacy", 10);
    EXPECT_NE(std::ranges::find(log, "[info] asking for roots"), log.end());
}

// Progress reports keep a long call alive past its own limit (1 s here; the work takes 1.8 s).
TEST(McpSessions, ProgressReportsKeepALongCallAlive) {
    McpSessions sessions;
    auto spec = node_server("legacy", {(kFixtures / "legacy_server.cjs").string()});
    // Starts the server under a generous limit, so that the 1 s below measures the tool call alone
    // and not the start of node.
    ASSERT_TRUE(sessions.call(spec, "tools/list", Json::object(), in(30s)));
    auto reply = sessions.call(spec, "tools/call", {{"name", "progress"}, {"arguments", Json::object()}},
                               std::chrono::steady_clock::now() + 1s);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(first_text(*reply), "done after 6 reports");
}

// A question from a server reaches whoever asks the user, and the answer goes back to the
// server; only what the protocol allows is passed on.
TEST(McpSessions, ServerQuestionsAreAnsweredThroughTheAsker) {
    // Accepted content goes through as it is, a declined answer loses its content even if the page
    // sent some, and an unknown action turns into cancel.
    struct Case {
        Json page_answer, server_sees;
    } cases[] = {
        {{{"action", "accept"}, {"content", {{"env", "prod"}}}},
         {{"action", "accept"}, {"content", {{"env", "prod"}}}}},
        {{{"action", "decline"}, {"content", {{"env", "prod"}}}}, {{"action", "decline"}}},
        {{{"action", "whatever"}}, {{"action", "cancel"}}},
    };
    // Every case gets new objects, since a promise takes only one value and the capabilities are
    // settled when a server starts.
    for (const auto& c : cases) {
        McpSessions sessions;
        qv::tools::McpQuestions questions;
        std::promise<std::pair<std::string, Json>> asked;
        // Set before the first call, because having an asker is what makes the handshake declare
        // the elicitation capability checked at the end of the loop.
        sessions.set_asker([&](const std::string& server, const Json& params, std::function<void(Json)> answer) {
            asked.set_value({server, params});
            // Adds the question and answers it at once, standing in for the page. The answer thus
            // reaches the server from inside the asker.
            EXPECT_TRUE(questions.answer(questions.add(std::move(answer)), c.page_answer));
        });
        auto spec = node_server("legacy", {(kFixtures / "legacy_server.cjs").string()});
        auto reply = call_tool(sessions, spec, "ask", Json::object());
        // The tool replies only with the answer in hand, so by now the asker has run and the
        // future is ready.
        auto [server, params] = asked.get_future().get();
        EXPECT_EQ(server, "legacy");
        EXPECT_EQ(params["message"], "选择部署环境");
        auto seen = Json::parse(first_text(reply));
        EXPECT_EQ(seen["answer"]["result"], c.server_sees);
        EXPECT_EQ(seen["initParams"]["capabilities"], Json::parse(R"({"elicitation":{"form":{}}})"));
    }
}

TEST(McpSessions, UnansweredQuestionsAreCancelledWhenTooManyWait) {
    // Room for two waiting questions, so the third one pushes out the oldest.
    qv::tools::McpQuestions questions(2);
    std::vector<Json> heard;
    auto first = questions.add([&](Json r) { heard.push_back(r); });
    questions.add([&](Json r) { heard.push_back(r); });
    questions.add([&](Json r) { heard.push_back(r); });
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], Json::parse(R"({"action":"cancel"})"));
    // All three callbacks write to the same list, which cannot tell whose question was cancelled.
    // That the first id no longer accepts an answer does.
    EXPECT_FALSE(questions.answer(first, {{"action", "accept"}}));
}

TEST(McpSessions, ServerOfTheCurrentRevisionOnlyWorksOverStdio) {
    McpSessions sessions;
    auto spec = node_server("modern", {(kFixtures / "modern_server.mjs").string()});
    auto tools = sessions.call(spec, "tools/list", Json::object(), in(30s));
    ASSERT_TRUE(tools) << tools.error();
    EXPECT_EQ((*tools)["result"]["tools"][0]["name"], "add");
    auto sum = call_tool(sessions, spec, "add", {{"a", 2}, {"b", 3}});
    EXPECT_EQ(sum["result"]["structuredContent"]["sum"], 5) << sum.dump();
    auto status = status_of(sessions, "modern");
    EXPECT_EQ(status["era"], "modern");
    EXPECT_EQ(status["protocol_version"], "2026-07-28");
    // The status carries the server's tool list as well, not just its count of starts and its
    // state.
    EXPECT_EQ(status["tools"].size(), 4u);
}

TEST(McpSessions, CallsRunSideBySideOverOneSession) {
    McpSessions sessions;
    auto spec = node_server("modern", {(kFixtures / "modern_server.mjs").string()});
    // Without this first call the quick one could include the start of node and miss its 1000 ms
    // bound.
    call_tool(sessions, spec, "add", {{"a", 1}, {"b", 1}});  // started
    auto slow = std::async(std::launch::async, [&] { return call_tool(sessions, spec, "slow", {{"ms", 1500}}); });
    // Lets the slow request go out first. It then has about 1400 ms left, so a quick call that had
    // to queue behind it would exceed the bound of 1000 ms.
    std::this_thread::sleep_for(100ms);
    auto started = std::chrono::steady_clock::now();
    auto quick = call_tool(sessions, spec, "add", {{"a", 20}, {"b", 22}});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1000ms) << "the quick call waited for the slow one";
    EXPECT_EQ(first_text(quick), "42");
    EXPECT_EQ(first_text(slow.get()), "slept 1500");
    // A call's own deadline ends it without ending the session.
    auto late = sessions.call(spec, "tools/call", {{"name", "slow"}, {"arguments", {{"ms", 3000}}}}, in(1s));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "MCP 响应超时");
    // The server was asked to sleep 3000 ms and given up on after 1 s, so it may still be busy
    // with that call. The new one must get its own answer all the same.
    EXPECT_EQ(first_text(call_tool(sessions, spec, "add", {{"a", 1}, {"b", 2}})), "3");
}

TEST(McpSessions, KilledServerIsStartedAgainByTheNextCall) {
    McpSessions sessions;
    // Only the launcher is killed below. The server under it still holds the pipes, so the session
    // has to notice the end of the process and cannot wait for the end of its output.
    auto spec = launched_server("thinking", npm_server("server-sequential-thinking"));
    Json thought = {{"thought", "一"}, {"thoughtNumber", 1}, {"totalThoughts", 1}, {"nextThoughtNeeded", false}};
    call_tool(sessions, spec, "sequentialthinking", thought);
    int pid = status_of(sessions, "thinking")["pid"];
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(gone_soon(pid));
    // The session learns of the exit from a watcher thread, which may first wait up to a second
    // for remaining output. Hence up to 2 s of polling before the state is checked.
    for (int i = 0; i < 100 && status_of(sessions, "thinking")["state"] == "running"; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(status_of(sessions, "thinking")["state"], "failed");
    auto again = call_tool(sessions, spec, "sequentialthinking", thought);
    // The same thought sent again gives 1, so the history is new and the old server did not
    // answer.
    EXPECT_EQ(Json::parse(first_text(again))["thoughtHistoryLength"], 1);
    auto status = status_of(sessions, "thinking");
    EXPECT_EQ(status["state"], "running");
    EXPECT_NE(status["pid"], pid);
    EXPECT_EQ(status["starts"], 2);
}

TEST(McpSessions, RemovedOrChangedServerLeavesNoProcess) {
    McpSessions sessions;
    auto spec = launched_server("thinking", npm_server("server-sequential-thinking"));
    auto tools = sessions.call(spec, "tools/list", Json::object(), in(30s));
    ASSERT_TRUE(tools) << tools.error();
    int launcher = status_of(sessions, "thinking")["pid"];
    // Taken while the launcher lives: once it is dead its children get another parent and could no
    // longer be found through it.
    auto children = children_of(launcher);
    ASSERT_EQ(children.size(), 1u);

    sessions.sync({spec});  // unchanged: kept
    EXPECT_EQ(status_of(sessions, "thinking")["pid"], launcher);
    // Same name, different environment: a change is recognised by the configuration, not by the
    // name alone.
    auto changed = spec;
    changed.config.env["SOME_SETTING"] = "1";
    sessions.sync({changed});
    EXPECT_TRUE(gone_soon(launcher));
    // Ending the launcher alone would leave the real server running, so both pids are checked.
    EXPECT_TRUE(gone_soon(children[0]));
    // sync only ends the outdated session. The new configuration is started by the next call.
    EXPECT_TRUE(status_of(sessions, "thinking").is_null());

    ASSERT_TRUE(sessions.call(changed, "tools/list", Json::object(), in(30s)));
    int second = status_of(sessions, "thinking")["pid"];
    auto second_children = children_of(second);
    // The list given to sync is the complete set of servers wanted, so an empty one ends them all.
    sessions.sync({});
    EXPECT_TRUE(gone_soon(second));
    for (int c : second_children) EXPECT_TRUE(gone_soon(c));
}

TEST(McpSessions, ServerThatExitsAtStartShowsItsErrorOutput) {
    McpSessions sessions;
    McpServerSpec spec{.name = "broken"};
    spec.config.command = (kFixtures / "exits_at_start.sh").string();
    auto reply = sessions.call(spec, "tools/list", Json::object(), in(10s));
    ASSERT_FALSE(reply);
    // The exit code comes from the transport, and the last line of the error output is added as
    // the reason.
    EXPECT_EQ(reply.error(), "MCP 服务器进程已退出（退出码 3）：Error: EXAMPLE_API_KEY is not set");
    auto status = status_of(sessions, "broken");
    EXPECT_EQ(status["state"], "failed");
    ASSERT_EQ(status["stderr"].size(), 2u);
    EXPECT_EQ(status["stderr"][1], "Error: EXAMPLE_API_KEY is not set");
    // Repeated failures back off: the next call inside the wait does not start it again.
    auto again = sessions.call(spec, "tools/list", Json::object(), in(10s));
    ASSERT_FALSE(again);
    // Still 1: the second call failed without launching anything.
    EXPECT_EQ(status_of(sessions, "broken")["starts"], 1);
    // A restart on request is not held up by the wait, so with the call after it the count goes
    // from 1 to 2.
    sessions.restart("broken");
    (void)sessions.call(spec, "tools/list", Json::object(), in(10s));
    EXPECT_EQ(status_of(sessions, "broken")["starts"], 2);
}

// However the exit and the first request fall, the user reads why the server ended, not how the
// request failed to reach it.
TEST(McpSessions, ServerThatStopsReadingBeforeItExitsShowsItsExit) {
    McpSessions sessions;
    McpServerSpec spec{.name = "broken"};
    spec.config.command = (kFixtures / "exits_after_closing_input.sh").string();
    auto reply = sessions.call(spec, "tools/list", Json::object(), in(10s));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "MCP 服务器进程已退出（退出码 3）：Error: EXAMPLE_API_KEY is not set");
    EXPECT_EQ(status_of(sessions, "broken")["error"], reply.error());
}

TEST(McpSessions, OversizedReplySaysSoInsteadOfTimingOut) {
    McpSession::Options options;
    // 1 MiB allowed against the 3 MiB asked for below, which the message rounds to 3 MB.
    options.transport.max_message_bytes = 1 << 20;
    McpSessions sessions(options, [](const std::string&) { return std::optional<std::string>(); });
    auto spec = node_server("modern", {(kFixtures / "modern_server.mjs").string()});
    auto started = std::chrono::steady_clock::now();
    auto reply = sessions.call(spec, "tools/call", {{"name", "big"}, {"arguments", {{"bytes", 3 << 20}}}}, in(30s));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "MCP 响应过大（3 MB）");
    // Far below the 30 s deadline, so the error came from the size and not from waiting.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // The session goes on with the next reply.
    EXPECT_EQ(first_text(call_tool(sessions, spec, "add", {{"a", 1}, {"b", 1}})), "2");
}

TEST(McpSessions, SecretEnvironmentComesFromTheCredentialStore) {
    std::map<std::string, std::string> store = {{"mcp.probe.env.MEMORY_FILE_PATH", ""}};
    qv::test::TempDir dir;
    store["mcp.probe.env.MEMORY_FILE_PATH"] = (dir.path() / "secret-path.jsonl").string();
    // The lookup has three outcomes: an error, nullopt for a key that is not stored, or the value.
    McpSessions sessions({}, [&](const std::string& key) -> std::expected<std::optional<std::string>, std::string> {
        auto it = store.find(key);
        return it == store.end() ? std::nullopt : std::optional(it->second);
    });
    auto spec = node_server("probe", {npm_server("server-memory")});
    // Maps the variable to a key in the store; the value itself never stands in the configuration.
    spec.config.secret_env = {{"MEMORY_FILE_PATH", "mcp.probe.env.MEMORY_FILE_PATH"}};
    call_tool(sessions, spec, "create_entities",
              {{"entities", {{{"name", "k"}, {"entityType", "t"}, {"observations", Json::array()}}}}});
    // The file appearing at this path proves that the stored value reached the server's
    // environment. It gets up to 2 s to be written.
    for (int i = 0; i < 100 && !fs::exists(dir.path() / "secret-path.jsonl"); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(fs::exists(dir.path() / "secret-path.jsonl"));

    auto missing = node_server("other", {npm_server("server-memory")});
    missing.config.secret_env = {{"API_KEY", "mcp.other.env.API_KEY"}};
    auto reply = sessions.call(missing, "tools/list", Json::object(), in(10s));
    ASSERT_FALSE(reply);
    // The message names the variable the user configured, not the key in the store.
    EXPECT_EQ(reply.error(), "MCP 凭据未保存: API_KEY");
}

// A server of the web on loopback that demands a bearer token, taken from the system's
// credential store.
TEST(McpSessions, HttpServerListsAndCallsWithTheStoredBearer) {
    const std::string key = "mcp.web-test.header.Authorization";
    // The stored value is the whole header, scheme included. This writes to the real store of the
    // system, so the entry is taken out again at the end.
    if (!qv::platform::credential_store(key, "Bearer tok-31")) GTEST_SKIP() << "no credential store in this session";
    qv::test::TempDir dir;
    auto port_file = dir.path() / "port";
    // The trailing & lets system() return while the server runs on. Its output goes to the port
    // file, and $! records its pid for the kill at the end.
    std::string launch = "MCP_TEST_TOKEN=tok-31 node '" + (kFixtures / "modern_server.mjs").string() + "' --http > '" +
                         port_file.string() + "' & echo $! > '" + (dir.path() / "pid").string() + "'";
    ASSERT_EQ(std::system(launch.c_str()), 0);
    std::string port;
    // Waits up to 5 s for a line such as PORT=40123, of which everything after the fifth character
    // is the port.
    for (int i = 0; i < 250 && port.empty(); ++i) {
        std::this_thread::sleep_for(20ms);
        std::ifstream f(port_file);
        std::string line;
        if (std::getline(f, line) && line.starts_with("PORT=")) port = line.substr(5);
    }
    ASSERT_FALSE(port.empty());
    McpSessions sessions;
    McpServerSpec spec{.name = "web"};
    spec.config.url = "http://127.0.0.1:" + port + "/mcp";
    spec.config.secret_headers = {{"Authorization", key}};
    auto tools = sessions.call(spec, "tools/list", Json::object(), in(20s));
    ASSERT_TRUE(tools) << tools.error();
    EXPECT_EQ((*tools)["result"]["tools"].size(), 4u);
    auto sum = call_tool(sessions, spec, "add", {{"a", 40}, {"b", 2}});
    EXPECT_EQ(first_text(sum), "42");
    EXPECT_EQ(status_of(sessions, "web")["era"], "modern");

    // A reply past the bound is cut off where the bound is reached, and says so.
    McpSession::Options small;
    small.transport.max_message_bytes = 1 << 20;
    McpSessions bounded(small, [&](const std::string&) { return std::optional<std::string>("Bearer tok-31"); });
    auto big = bounded.call(spec, "tools/call", {{"name", "big"}, {"arguments", {{"bytes", 3 << 20}}}}, in(20s));
    ASSERT_FALSE(big);
    // Only the start is compared: the reply is cut off at the bound, so the full size that the
    // stdio test expects is not known here.
    EXPECT_TRUE(big.error().starts_with("MCP 响应过大（")) << big.error();
    EXPECT_EQ(first_text(call_tool(bounded, spec, "add", {{"a", 1}, {"b", 1}})), "2");

    auto wrong = spec;
    // A name of its own gives it a separate session beside the working one.
    wrong.name = "web-wrong";
    wrong.config.secret_headers.clear();
    wrong.config.headers = {{"Authorization", "Bearer nope"}};
    auto refused = sessions.call(wrong, "tools/list", Json::object(), in(20s));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("MCP 初始化失败: HTTP 401")) << refused.error();
    int pid = 0;
    std::ifstream(dir.path() / "pid") >> pid;
    // The pid stays 0 if the file could not be read, and kill(0) would signal the test's own
    // process group.
    if (pid > 0) ::kill(pid, SIGKILL);
    (void)qv::platform::credential_remove(key);
}

}  // namespace
