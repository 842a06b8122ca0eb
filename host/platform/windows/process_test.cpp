#include "platform/process.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/windows/wide.h"

// The test program is its own child: started with "--child MODE ..." it plays the part
// a test needs (echo its arguments, sleep, start a grandchild) instead of running tests.
namespace qv::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string self_path() {
    wchar_t path[MAX_PATH];
    DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return win::narrow({path, n});
}

SpawnOptions child(std::vector<std::string> args) {
    args.insert(args.begin(), "--child");
    return {.program = self_path(), .args = std::move(args)};
}

std::vector<std::string> split_nul(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    return parts;
}

fs::path temp_dir(const char8_t* name) {
    auto dir = fs::temp_directory_path() / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

TEST(Spawn, ArgumentsArriveExactly) {
    std::vector<std::string> args = {
        "plain",
        "two words",
        "",
        "say \"hi\"",
        "\"",
        "\"\"",
        "C:\\dir\\",
        "C:\\dir with space\\",
        "\\\\server\\share",
        "a\\\\\"b",
        "tab\there",
        "trailing\\\\",
        "中文 参数",
        "&|<>^%PATH%",
        "😀",
    };
    auto ran = run_captured(child([&] {
                                auto a = args;
                                a.insert(a.begin(), "argv");
                                return a;
                            }()),
                            1 << 16);
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->exit_code, 0);
    EXPECT_EQ(split_nul(ran->out), args);
}

TEST(Spawn, CmdOutputArrivesAsRawBytes) {
    auto dir = temp_dir(u8"qv-spawn-bytes");
    const std::string gbk = "\xc4\xe3\xba\xc3\r\nline two\r\n";  // 你好 in GBK, CR LF line ends
    std::ofstream(dir / "gbk.txt", std::ios::binary) << gbk;
    struct Case {
        std::string line;
        std::string out;
    } cases[] = {
        {"/C type \"" + (dir / "gbk.txt").string() + "\"", gbk},
        {"/C echo one& echo two", "one\r\ntwo\r\n"},
    };
    for (const auto& c : cases) {
        auto ran = run_captured({.program = "cmd.exe", .args = {c.line}, .verbatim_args = true}, 4096);
        ASSERT_TRUE(ran) << c.line << ": " << ran.error();
        EXPECT_EQ(ran->out, c.out) << c.line;
        EXPECT_EQ(ran->exit_code, 0) << c.line;
    }
}

TEST(Spawn, EnvironmentAndFolderReachTheChild) {
    auto dir = temp_dir(u8"qv-spawn-cwd 文件夹");
    // A Host variable replaced under another spelling must reach the child once, with
    // the new value: Windows' names ignore case.
    ::SetEnvironmentVariableW(L"QV_TEST_CASE", L"old");
    auto options = child({"env", "qv_test_case", "QV_TEST_ADDED"});
    options.env_add = {{"Qv_Test_Case", "new"}, {"QV_TEST_ADDED", "值 = 1"}};
    options.cwd = dir;
    auto ran = run_captured(options, 1 << 16);
    ::SetEnvironmentVariableW(L"QV_TEST_CASE", nullptr);
    ASSERT_TRUE(ran) << ran.error();
    auto lines = split_nul(ran->out);
    std::vector<std::string> expected = {win::narrow(dir.wstring()), "Qv_Test_Case=new", "QV_TEST_ADDED=值 = 1"};
    EXPECT_EQ(lines, expected);
}

TEST(Spawn, FindsProgramsAsWindowsNamesThem) {
    auto dir = temp_dir(u8"qv-spawn-batch");
    std::ofstream(dir / "greet.cmd", std::ios::binary) << "@echo off\r\necho %1 %2\r\n";
    auto old_path = win::narrow([] {
        wchar_t buf[32767];
        return std::wstring(buf, ::GetEnvironmentVariableW(L"PATH", buf, 32767));
    }());
    ::SetEnvironmentVariableW(L"PATH", win::widen(win::narrow(dir.wstring()) + ";" + old_path).c_str());

    EXPECT_TRUE(program_on_path("cmd"));
    EXPECT_TRUE(program_on_path("greet"));
    EXPECT_FALSE(program_on_path("qv-no-such-program"));
    // A batch file runs through cmd.exe; its arguments reach it whole, quoted so that "&"
    // stays text (%1 keeps the quotes).
    auto ran = run_captured({.program = "greet", .args = {"a b", "this & that"}}, 4096);
    ::SetEnvironmentVariableW(L"PATH", win::widen(old_path).c_str());
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->out, "\"a b\" \"this & that\"\r\n");

    auto missing = spawn({.program = "qv-no-such-program"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), Error::system("CreateProcessW", ERROR_FILE_NOT_FOUND));
    auto bad_cwd = spawn({.program = "cmd.exe", .cwd = dir / "absent"});
    ASSERT_FALSE(bad_cwd);
    EXPECT_EQ(bad_cwd.error().call, "chdir");
}

TEST(Spawn, TheChildGetsOnlyTheThreeStandardStreams) {
    // An inheritable handle, as a library may leave one: a child that kept it would hold
    // it past the Host's end (a listening socket would keep the port from the next start).
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE event = ::CreateEventW(&inherit, TRUE, TRUE, nullptr);
    ASSERT_NE(event, nullptr);
    auto ran = run_captured(child({"handle", std::to_string(std::uintptr_t(event))}), 64);
    ::CloseHandle(event);
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->out, "absent");
}

TEST(Process, ExitStatusIsTheExitCode) {
    auto p = spawn(child({"exit", "7"}));
    ASSERT_TRUE(p) << p.error();
    p->wait_for_exit_signal(10s);
    EXPECT_TRUE(p->has_exited());
    EXPECT_EQ(p->wait(), 7);
}

TEST(Process, KillTreeLeavesNoSurvivor) {
    auto options = child({"tree"});
    options.in = Stream::Null;
    auto p = spawn(options);
    ASSERT_TRUE(p) << p.error();
    Fd out = p->take_stdout();
    // The child names its grandchild once that runs.
    std::string line;
    char buf[64];
    while (line.find('\n') == std::string::npos) {
        ASSERT_TRUE(wait_readable(out, 10s));
        long n = read_some(out, buf, sizeof buf);
        ASSERT_GT(n, 0);
        line.append(buf, size_t(n));
    }
    DWORD grandchild_pid = DWORD(std::stoul(line));
    HANDLE grandchild = ::OpenProcess(SYNCHRONIZE, FALSE, grandchild_pid);
    ASSERT_NE(grandchild, nullptr);
    ASSERT_EQ(::WaitForSingleObject(grandchild, 0), DWORD(WAIT_TIMEOUT)) << "the grandchild should still run";

    p->kill_tree();
    EXPECT_EQ(::WaitForSingleObject(grandchild, 5000), DWORD(WAIT_OBJECT_0)) << "the grandchild survived";
    ::CloseHandle(grandchild);
    p->wait_for_exit_signal(5s);
    EXPECT_TRUE(p->has_exited());
    // Every writer of the pipe is gone with the tree: the reader sees its end.
    EXPECT_EQ(read_some(out, buf, sizeof buf), 0);
}

TEST(Process, WhatTheChildStartedOutlivesIt) {
    // What a command starts to run on its own (an app opened with `start`, an installer) keeps
    // running once the command and its Process are gone; only kill_tree() ends it.
    DWORD grandchild_pid = 0;
    HANDLE child_handle = nullptr;
    {
        auto p = spawn(child({"tree"}));
        ASSERT_TRUE(p) << p.error();
        child_handle = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, p->pid());
        ASSERT_NE(child_handle, nullptr);
        Fd out = p->take_stdout();
        std::string line;
        char buf[64];
        while (line.find('\n') == std::string::npos) {
            ASSERT_TRUE(wait_readable(out, 10s));
            long n = read_some(out, buf, sizeof buf);
            ASSERT_GT(n, 0);
            line.append(buf, size_t(n));
        }
        grandchild_pid = DWORD(std::stoul(line));
        ::TerminateProcess(child_handle, 0);
        p->wait();
    }
    // The Process, and with it the job's handle, is gone.
    HANDLE grandchild = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, grandchild_pid);
    ASSERT_NE(grandchild, nullptr);
    EXPECT_EQ(::WaitForSingleObject(grandchild, 1000), DWORD(WAIT_TIMEOUT)) << "the grandchild was ended with its job";
    ::TerminateProcess(grandchild, 0);
    ::CloseHandle(grandchild);
    ::CloseHandle(child_handle);
}

TEST(CommandInterpreter, CmdPrintsUtf8WhateverTheCodePage) {
    auto dir = temp_dir(u8"qv-cmd-utf8");
    struct Case {
        std::string command;
        std::string printed;
    };
    const Case cases[] = {
        {"echo 中文 한글 😀 é", "中文 한글 😀 é\r\n"},
        // A file name outside the code page, as cmd itself lists it.
        {"type nul > \"한글😀é.txt\" & dir /b *.txt", "한글😀é.txt\r\n"},
    };
    for (const auto& c : cases) {
        auto interpreter = command_interpreter(c.command);
        auto ran = run_captured({.program = interpreter.program,
                                 .args = interpreter.args,
                                 .cwd = dir,
                                 .verbatim_args = interpreter.verbatim_args},
                                1 << 16);
        ASSERT_TRUE(ran) << ran.error();
        EXPECT_EQ(ran->out, c.printed) << c.command;
    }
    fs::remove_all(dir);
}

TEST(Pipes, WaitsEndAtTheirTimeouts) {
    auto options = child({"idle"});
    options.in = Stream::Pipe;
    auto p = spawn(options);
    ASSERT_TRUE(p) << p.error();
    Fd in = p->take_stdin(), out = p->take_stdout();

    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(wait_readable(out, 300ms));
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 250ms);
    EXPECT_LT(waited, 3s);

    // The child never reads: the pipe fills, and the writer gives up at its deadline.
    std::string data(4 << 20, 'x');
    start = std::chrono::steady_clock::now();
    auto written = write_all(in, data, start + 300ms);
    waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().fault, Fault::TimedOut);
    EXPECT_LT(waited, 3s);

    p->kill_tree();
    p->wait();
    // The reader is gone now: writing fails at once instead of waiting for the deadline.
    auto broken = write_all(in, "more", std::chrono::steady_clock::now() + 10s);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().fault, Fault::System);
    EXPECT_TRUE(broken.error().code == ERROR_NO_DATA || broken.error().code == ERROR_BROKEN_PIPE) << broken.error();
    // And the output pipe reads as ended.
    EXPECT_TRUE(wait_readable(out, 5s));
    char c;
    EXPECT_EQ(read_some(out, &c, 1), 0);
}

TEST(Pipes, DataWakesTheWaitAndArrivesWhole) {
    auto options = child({"echo"});
    options.in = Stream::Pipe;
    auto p = spawn(options);
    ASSERT_TRUE(p) << p.error();
    Fd in = p->take_stdin(), out = p->take_stdout();
    std::string sent(200'000, '\0');
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = char(i * 7 % 251);
    // Written from another thread: the child echoes as it reads, so neither side waits
    // on the other forever.
    std::thread writer([&] {
        EXPECT_TRUE(write_all(in, sent, std::chrono::steady_clock::now() + 20s));
        in.reset();
    });
    std::string got;
    char buf[4096];
    while (wait_readable(out, 10s)) {
        long n = read_some(out, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    writer.join();
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
    EXPECT_EQ(p->wait(), 0);
}

// --- the child's parts ---

void write_out(const std::string& text) {
    DWORD n = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), DWORD(text.size()), &n, nullptr);
}

int child_main(int argc, wchar_t** argv) {
    std::wstring mode = argv[2];
    if (mode == L"argv") {
        std::string all;
        for (int i = 3; i < argc; ++i) all += win::narrow(argv[i]) + '\0';
        write_out(all);
        return 0;
    }
    if (mode == L"exit") return _wtoi(argv[3]);
    if (mode == L"env") {
        wchar_t cwd[MAX_PATH];
        std::string all = win::narrow({cwd, ::GetCurrentDirectoryW(MAX_PATH, cwd)}) + '\0';
        // Every entry whose name matches one asked for, in any case, with the name as the
        // block spells it.
        wchar_t* env = ::GetEnvironmentStringsW();
        for (int i = 3; i < argc; ++i) {
            std::wstring want = argv[i];
            for (const wchar_t* e = env; *e; e += wcslen(e) + 1) {
                std::wstring_view entry(e);
                auto eq = entry.find(L'=', 1);
                if (eq == want.size() && _wcsnicmp(e, want.c_str(), eq) == 0) all += win::narrow(entry) + '\0';
            }
        }
        ::FreeEnvironmentStringsW(env);
        write_out(all);
        return 0;
    }
    if (mode == L"handle") {
        // The Host's event, signalled, if the number names it here.
        auto handle = HANDLE(std::uintptr_t(_wcstoui64(argv[3], nullptr, 10)));
        DWORD flags = 0;
        bool held = ::GetHandleInformation(handle, &flags) && ::WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
        write_out(held ? "inherited" : "absent");
        return 0;
    }
    if (mode == L"idle") {
        ::Sleep(60'000);
        return 0;
    }
    if (mode == L"echo") {
        char buf[4096];
        DWORD n = 0, written = 0;
        while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0)
            ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), buf, n, &written, nullptr);
        return 0;
    }
    if (mode == L"tree") {
        // A grandchild started the plain way, not through spawn(): the job alone has to catch it.
        std::wstring line = L"\"" + std::wstring(argv[0]) + L"\" --child idle";
        STARTUPINFOW si{sizeof si};
        PROCESS_INFORMATION pi{};
        if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 3;
        write_out(std::to_string(pi.dwProcessId) + "\n");
        ::Sleep(60'000);
        return 0;
    }
    return 2;
}

}  // namespace
}  // namespace qv::platform

int main(int argc, char** argv) {
    int wargc = 0;
    wchar_t** wargv = ::CommandLineToArgvW(::GetCommandLineW(), &wargc);
    if (wargc >= 3 && std::wstring_view(wargv[1]) == L"--child") return qv::platform::child_main(wargc, wargv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
