#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace qv::platform {

// An owned pipe end or system object: a file descriptor, or on Windows a HANDLE stored as an
// integer. Closed on destruction; -1 is none.
class Fd {
public:
    Fd() = default;
    explicit Fd(std::intptr_t fd) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    std::intptr_t get() const { return m_fd; }
#ifdef _WIN32
    explicit operator bool() const { return m_fd != -1 && m_fd != 0; }  // INVALID_HANDLE_VALUE or NULL
#else
    explicit operator bool() const { return m_fd >= 0; }
#endif
    void reset();

private:
    std::intptr_t m_fd = -1;
};

enum class Stream { Null, Pipe };

struct SpawnOptions {
    std::string program;                         // searched on PATH when it has no "/"
    std::vector<std::string> args;               // after the program name
    std::optional<std::filesystem::path> cwd;    // nullopt: the Host's own
    std::map<std::string, std::string> env_add;  // added to (or replacing in) the Host's environment
    Stream in = Stream::Null;
    Stream out = Stream::Pipe;
    Stream err = Stream::Pipe;
    // Windows: args[0] follows the program on the command line exactly as given, for programs
    // that parse their own line (cmd.exe /C). Elsewhere ignored.
    bool verbatim_args = false;
};

// A started child. It leads a process group of its own, so the whole tree it starts
// can be signalled at once. Not copyable; the pid is reaped exactly once.
class Process {
public:
    Process(Process&&) noexcept;
    Process& operator=(Process&&) = delete;
    Process(const Process&) = delete;
    ~Process();

    uint32_t pid() const { return m_pid; }
    Fd take_stdin() { return std::move(m_in); }
    Fd take_stdout() { return std::move(m_out); }
    Fd take_stderr() { return std::move(m_err); }

    // Without blocking: has it ended? A failing query answers false.
    bool has_exited();
    // Blocks up to `timeout` or until the process ends (it is not reaped by this).
    // Safe to call while another thread reaps or kills the process.
    void wait_for_exit_signal(std::chrono::milliseconds timeout);
    // Blocks until the process has ended and is reaped; its exit status (128 + signal
    // number when killed by a signal).
    int wait();
    // Kills the child and everything it started: its process group, and the descendants
    // that left the group (setsid) as well.
    void kill_tree();

private:
    friend Outcome<Process> spawn(const SpawnOptions&);
    Process(uint32_t pid, std::intptr_t handle) : m_pid(pid), m_pidfd(handle) {}

    uint32_t m_pid;
    Fd m_pidfd;  // pidfd; on Windows the process handle
#ifdef _WIN32
    Fd m_job;  // the Job Object the child and everything it starts belong to
#endif
    bool m_reaped = false;
    int m_status = 0;
    Fd m_in, m_out, m_err;
};

// Starts a child with the given pipes. Fails with the system's code for a program that
// cannot be found or run, or a working folder that cannot be entered.
Outcome<Process> spawn(const SpawnOptions& options);

struct Captured {
    int exit_code = -1;
    std::string out;  // at most max_bytes of each stream; the rest is read and dropped
    std::string err;
};

// Runs a program to its end with standard input empty, collecting both output streams.
Outcome<Captured> run_captured(SpawnOptions options, size_t max_bytes);

// Reads what is available (blocking until something is): bytes read, 0 at end of
// stream, -1 on an error.
long read_some(const Fd& fd, char* buf, size_t size);
// Writes all of `data` before `deadline`: a reader that stops reading cannot hold the
// writer past it. Fails with EPIPE when the reader is gone, with Fault::TimedOut when the
// deadline came first (part of `data` may have been written).
Outcome<> write_all(const Fd& fd, std::string_view data, std::chrono::steady_clock::time_point deadline);
// Waits up to `timeout` for data or end of stream; false when nothing came.
bool wait_readable(const Fd& fd, std::chrono::milliseconds timeout);

// How the system's command interpreter runs one command line as written: sh -c, or on
// Windows cmd.exe /d /s /c with the line passed verbatim.
struct Interpreter {
    std::string program;
    std::vector<std::string> args;
    bool verbatim_args = false;
};
Interpreter command_interpreter(const std::string& command_line);
// The PowerShell program to start: pwsh here, powershell.exe on Windows.
const char* powershell_program();

// Whether a program name would be found for spawn().
bool program_on_path(const std::string& name);

}  // namespace qv::platform
