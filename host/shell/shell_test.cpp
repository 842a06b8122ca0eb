#include "shell/shell.h"

#include <gtest/gtest.h>

#include <future>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/app.h"
#include "bridge/dispatcher.h"
#include "bridge/domains.h"
#include "platform/process.h"
#include "platform/started_trees.h"
#include "shell/launch.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Line {
    std::string stream, text;
};

// Collects the "shell://output" events of one App.
class Events {
public:
    explicit Events(qv::App& app) : m_app(app) {
        // Subscribing in the constructor body means the lock and the map already exist if an event
        // arrives at once. The callback holds `this`, so the destructor has to unsubscribe.
        m_sub = app.events().subscribe([this](const std::string& name, const qv::Json& p) {
            if (name != "shell://output") return;
            std::lock_guard guard(m_lock);
            EXPECT_EQ(p.begin().key(), "shellId");  // field order is part of the event
            m_lines[p["shellId"].get<uint32_t>()].push_back({p["stream"], p["text"]});
            m_changed.notify_all();
        });
    }
    ~Events() { m_app.events().unsubscribe(m_sub); }

    // Every line of one shell up to and including its exit event.
    std::vector<Line> until_exit(uint32_t id, std::chrono::milliseconds limit = 20s) {
        std::unique_lock guard(m_lock);
        // The exit line stays in the map, so a call made after the process ended returns at once.
        // Running out of time is not reported: the caller gets whatever lines have arrived.
        m_changed.wait_for(guard, limit, [&] {
            auto& v = m_lines[id];
            return !v.empty() && v.back().stream == "exit";
        });
        return m_lines[id];
    }
    // Waits for at least n lines without needing an exit, so it suits processes that are still
    // running. The result can hold more than n lines, or fewer after 10 seconds.
    std::vector<Line> first(uint32_t id, size_t n) {
        std::unique_lock guard(m_lock);
        m_changed.wait_for(guard, 10s, [&] { return m_lines[id].size() >= n; });
        return m_lines[id];
    }

private:
    qv::App& m_app;
    int m_sub;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<uint32_t, std::vector<Line>> m_lines;
};

// Detached pumps and waiters may outlive a test, so the App does too.
qv::App& fresh_app() { return *new qv::App(); }

// The scripts passed here use POSIX syntax, so these tests count on "cmd" selecting a POSIX shell
// on the machine they run on.
qv::ShellRunRequest sh(std::string script) { return {script, {}, std::nullopt, "cmd"}; }

bool alive(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    // The line reads like "123 (sleep) S 1 ...", and the name in parentheses may itself contain
    // spaces or ")". Searching for the last ")" finds its true end, and the state letter stands
    // two characters later. A zombie (Z) has already ended and only waits to be reaped, so it
    // counts as dead.
    auto close = text.rfind(')');
    return close != std::string::npos && text.size() > close + 2 && text[close + 2] != 'Z';
}

// Polls every 20 ms, because a killed process may take a moment to vanish. The process is looked
// at before the clock, so one that is already gone passes with any limit.
bool dies_within(int pid, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (alive(pid)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(ShellRun, IdsCountFromOneAndFailedStartsConsumeTheirId) {
    auto& app = fresh_app();
    Events events(app);
    auto first = qv::start_shell(app, {"true", {}, std::nullopt, std::nullopt});
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, 1u);
    auto failed = qv::start_shell(app, {"no-such-program-quvera", {}, std::nullopt, std::nullopt});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "启动失败: No such file or directory (os error 2)");
    // PowerShell may be absent, so both outcomes are accepted. Either way this attempt takes id 3,
    // after 1 for the first start and 2 for the failed one, which is why the next start must get
    // 4.
    auto pwsh = qv::start_shell(app, {"Get-Date", {}, std::nullopt, "powershell"});
    if (!pwsh) {
        EXPECT_TRUE(pwsh.error().starts_with("启动失败: "));
    }
    auto next = qv::start_shell(app, {"true", {}, std::nullopt, std::nullopt});
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, 4u);
    EXPECT_EQ(events.until_exit(1).back().text, "done");
    EXPECT_EQ(events.until_exit(4).back().text, "done");
}

TEST(ShellRun, CommandsThroughTheDispatcher) {
    auto& app = fresh_app();
    Events events(app);
    qv::CommandTable table;
    qv::register_shell_commands(table);
    qv::Dispatcher dispatcher(app, std::move(table));
    // Turns the callback into a blocking call. Waiting on the future keeps `answer` alive until
    // the callback has set it, whichever thread that runs on.
    auto call = [&](std::string_view name, qv::Json args) {
        std::promise<qv::Result> answer;
        dispatcher.dispatch(name, std::move(args), [&](qv::Result r) { answer.set_value(std::move(r)); });
        return answer.get_future().get();
    };
    // The request fields sit inside a nested "args" object, while shell_kill takes its id at the
    // top level. ShellRunRequest has no field for timeout_secs, and the call must still succeed
    // with it present.
    auto run = call("shell_run", {{"args", {{"command", "echo hi"}, {"shell", "cmd"}, {"timeout_secs", 1800}}}});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(*run, 1);
    auto lines = events.until_exit(1);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "hi");
    // An id that was never started is a normal answer of false, not an error.
    EXPECT_EQ(call("shell_kill", {{"shellId", 77}}).value(), false);
}

TEST(ShellRun, StreamsEveryLineThenExit) {
    auto& app = fresh_app();
    Events events(app);
    // The cases pin down line splitting (CR LF, a blank line, a last line without a newline),
    // removal of a leading cmd /c, and decoding: octal 326 320 316 304 is D6 D0 CE C4, the GBK
    // bytes of 中文. In the printf case the format repeats for each argument, so "a b|" shows that
    // an argument with a space arrives in one piece.
    struct Case {
        qv::ShellRunRequest request;
        std::vector<std::pair<std::string, std::string>> lines;  // stream, text; exit follows
    } cases[] = {
        {sh("printf 'a\\r\\nb\\n\\nlast'"), {{"stdout", "a"}, {"stdout", "b"}, {"stdout", ""}, {"stdout", "last"}}},
        {sh("CMD /C echo 中文"), {{"stdout", "中文"}}},
        {sh("cmd.exe /c  echo oops >&2"), {{"stderr", "oops"}}},
        {sh("printf '\\326\\320\\316\\304 GBK\\n'"), {{"stdout", "中文 GBK"}}},
        {{"printf", {"%s|", "a b", "c\"d"}, std::nullopt, std::nullopt}, {{"stdout", "a b|c\"d|"}}},
        {{"printf", {"x"}, std::nullopt, "bash"}, {{"stdout", "x"}}},
    };
    for (auto& c : cases) {
        auto id = qv::start_shell(app, c.request);
        ASSERT_TRUE(id) << c.request.command;
        auto got = events.until_exit(*id);
        // The extra one is the exit event. This must be an ASSERT, since the loop below indexes
        // `got` by the expected count.
        ASSERT_EQ(got.size(), c.lines.size() + 1) << c.request.command;
        for (size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(got[i].stream, c.lines[i].first) << c.request.command;
            EXPECT_EQ(got[i].text, c.lines[i].second) << c.request.command;
        }
        EXPECT_EQ(got.back().stream, "exit");
        EXPECT_EQ(got.back().text, "done");
    }
}

TEST(ShellRun, WorkingFolder) {
    auto& app = fresh_app();
    Events events(app);
    qv::test::TempDir base;
    auto missing = base / "new" / "deep";
    auto file = base.put("file.txt");
    // A folder that does not exist is created and used, while a path to a file or a blank one
    // falls back to the current folder of the test process.
    struct Case {
        std::string cwd, expect;
    } cases[] = {
        {missing.string(), missing.string()},
        {file.string(), fs::current_path().string()},
        {"   ", fs::current_path().string()},
    };
    for (auto& c : cases) {
        auto id = qv::start_shell(app, {"pwd", {}, c.cwd, "cmd"});
        ASSERT_TRUE(id);
        auto lines = events.until_exit(*id);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].text, c.expect) << c.cwd;
    }
    EXPECT_TRUE(fs::is_directory(missing));
}

// A grandchild in the shell's process group, and one that left it for a session of its own.
const char* kTwoGrandchildren = "sleep 300 & echo $!; setsid sleep 300 & echo $!; sleep 300";

// In the script, `echo $!` prints the id of the job just put in the background, so the first two
// lines are the two process ids. The final foreground sleep keeps the shell itself running.
std::vector<int> grandchildren(Events& events, uint32_t id) {
    std::vector<int> pids;
    for (const auto& line : events.first(id, 2)) pids.push_back(std::stoi(line.text));
    return pids;
}

TEST(ShellKill, EndsTheWholeTreeOnce) {
    auto& app = fresh_app();
    Events events(app);
    auto id = qv::start_shell(app, sh(kTwoGrandchildren));
    ASSERT_TRUE(id);
    auto pids = grandchildren(events, *id);
    ASSERT_EQ(pids.size(), 2u);
    for (int pid : pids) ASSERT_TRUE(alive(pid)) << pid;
    EXPECT_TRUE(qv::kill_shell(app, *id));
    EXPECT_FALSE(qv::kill_shell(app, *id));
    auto lines = events.until_exit(*id);
    EXPECT_EQ(lines.back().stream, "exit");
    // A run that was ended is not one that finished.
    EXPECT_EQ(lines.back().text, "killed: 已终止进程树");
    for (int pid : pids) EXPECT_TRUE(dies_within(pid, 2s)) << pid;
    EXPECT_FALSE(qv::kill_shell(app, *id));
}

int parent_of(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    auto close = text.rfind(')');
    return close == std::string::npos ? -1 : std::atoi(text.c_str() + close + 4);
}

// What the program does when it is told to end: a daemon that left for a session of its own
// and lost its parent on the way (no process group, no parent leads to it) ends as well, and a
// process the agent did not start is left alone.
TEST(StartedTrees, EndEvenTheDaemonsThatLeftTheirParents) {
    auto& app = fresh_app();
    Events events(app);
    auto id = qv::start_shell(app, sh("setsid sh -c 'sleep 300 & echo $!'; echo $$; sleep 300"));
    ASSERT_TRUE(id);
    auto lines = events.first(*id, 2);
    ASSERT_EQ(lines.size(), 2u);
    int daemon = std::stoi(lines[0].text), shell = std::stoi(lines[1].text);
    for (int i = 0; i < 100 && parent_of(daemon) == shell; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_NE(parent_of(daemon), shell) << "the daemon still has its parent";
    auto stranger = qv::platform::spawn({.program = "sleep", .args = {"300"}});
    ASSERT_TRUE(stranger);
    qv::platform::end_started_trees();
    EXPECT_TRUE(dies_within(daemon, 2s));
    EXPECT_TRUE(dies_within(shell, 2s));
    EXPECT_TRUE(alive(int(stranger->pid())));
    stranger->kill_tree();
    stranger->wait();
    EXPECT_EQ(events.until_exit(*id).back().stream, "exit");
}

TEST(ShellRun, TimeLimitKillsTheTree) {
    auto& app = fresh_app();
    Events events(app);
    // One second leaves the script time to print both ids. The sleeps last 300 seconds, far beyond
    // the 20 that until_exit waits, so an exit event seen here comes from the limit.
    auto id = qv::start_shell(app, sh(kTwoGrandchildren), 1000ms);
    ASSERT_TRUE(id);
    auto pids = grandchildren(events, *id);
    ASSERT_EQ(pids.size(), 2u);
    auto lines = events.until_exit(*id);
    EXPECT_EQ(lines.back().text, "timeout: 超时已终止进程树");
    for (int pid : pids) EXPECT_TRUE(dies_within(pid, 2s)) << pid;
    EXPECT_FALSE(qv::kill_shell(app, *id));
}

TEST(ShellRun, LastLinesArriveBeforeExit) {
    auto& app = fresh_app();
    Events events(app);
    // Repeated because a race between the last output and the exit event would show up only now
    // and then.
    for (int i = 0; i < 20; ++i) {
        auto id = qv::start_shell(app, sh("seq 1 200; echo end >&2"));
        ASSERT_TRUE(id);
        auto lines = events.until_exit(*id);
        std::vector<std::string> out;
        for (auto& l : lines)
            if (l.stream == "stdout") out.push_back(l.text);
        // 200 numbers on stdout, one "end" on stderr and the exit event make 202.
        ASSERT_EQ(lines.size(), 202u);
        ASSERT_EQ(out.size(), 200u);
        EXPECT_EQ(out.back(), "200");
        EXPECT_EQ(lines.back().stream, "exit");
    }
}

// The prefix goes only when cmd or cmd.exe, in either case, is followed by a separate /c and then
// a command; "cmd /cdir" and a bare "cmd /c" stay whole. The U+3000 row shows that trimming covers
// Unicode white space, not just ASCII.
TEST(CmdNormalise, Table) {
    std::pair<const char*, const char*> cases[] = {
        {"CMD /C dir", "dir"},
        {"cmd.exe /c  dir", "dir"},
        {"  cmd /c echo a  ", "echo a"},
        {"Cmd.Exe /C dir /s", "dir /s"},
        {"cmd dir", "cmd dir"},
        {"cmd.exe dir", "cmd.exe dir"},
        {"cmd /cdir", "cmd /cdir"},
        {"cmd /c", "cmd /c"},
        {"cmd", "cmd"},
        {"cmdx /c dir", "cmdx /c dir"},
        {"dir", "dir"},
        {"\u3000cmd /c dir\u3000", "dir"},
        {"   ", ""},
    };
    for (auto [in, out] : cases) EXPECT_EQ(qv::shell::normalise_cmd(in), out) << in;
}

}  // namespace
