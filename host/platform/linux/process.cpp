#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/linux/process_tree.h"

extern char** environ;

namespace qv::platform {

// The old descriptor is closed first and the source is left at -1, so one descriptor never has two
// owners. Without the self check, moving onto itself would close the descriptor that is to be
// kept.
Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        reset();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

void Fd::reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

namespace {

// The Host writes to pipes whose reader may be gone (an MCP server that exited); that
// must be an EPIPE error, not the end of the Host. Children get the default back.
void ignore_sigpipe_once() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

int exit_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child ended by a signal gets a code as a shell would report it: SIGKILL is 9, so the
    // result is 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

std::vector<std::string> environment_with(const std::map<std::string, std::string>& add) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        // An inherited entry is left out when `add` names it, or the child would find two values
        // for one name. With PATH=/x to add, the inherited PATH=/bin is skipped and PATH=/x is
        // appended at the end.
        if (eq != std::string::npos && add.contains(entry.substr(0, eq))) continue;
        env.push_back(std::move(entry));
    }
    for (const auto& [name, value] : add) env.push_back(name + "=" + value);
    return env;
}

// Owns the spawn attribute objects for the duration of one start.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

// Wires one standard stream of the child. For a pipe, `parent` receives the Host's end.
int wire(SpawnSetup& s, Stream kind, int target, Fd& parent, Fd& child_end) {
    if (kind == Stream::Null)
        return posix_spawn_file_actions_addopen(&s.actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    bool reading_child = target == 0;
    parent = Fd(reading_child ? fds[1] : fds[0]);
    child_end = Fd(reading_child ? fds[0] : fds[1]);
    return posix_spawn_file_actions_adddup2(&s.actions, child_end.get(), target);
}

}  // namespace

Process::Process(Process&& other) noexcept
    : m_pid(std::exchange(other.m_pid, 0)),
      m_pidfd(std::move(other.m_pidfd)),
      m_reaped(other.m_reaped),
      m_status(other.m_status),
      m_in(std::move(other.m_in)),
      m_out(std::move(other.m_out)),
      m_err(std::move(other.m_err)) {
    other.m_reaped = true;
}

Process::~Process() = default;

bool Process::has_exited() {
    if (m_reaped) return true;
    int status = 0;
    pid_t r = ::waitpid(pid_t(m_pid), &status, WNOHANG);
    // While the child runs, waitpid gives 0 here; only its own pid means that it has just been
    // reaped and `status` is filled.
    if (r != pid_t(m_pid)) return false;
    m_reaped = true;
    m_status = exit_code(status);
    return true;
}

// Only waits and reaps nothing: a process descriptor turns readable when the child ends, but the
// caller still has to ask has_exited, also after a timeout.
void Process::wait_for_exit_signal(std::chrono::milliseconds timeout) {
    if (m_pidfd) {
        pollfd p{int(m_pidfd.get()), POLLIN, 0};
        ::poll(&p, 1, int(timeout.count()));
    } else {
        // Without a process descriptor there is nothing to wake on: a short nap only.
        ::usleep(useconds_t(std::min<long>(timeout.count(), 120)) * 1000);
    }
}

int Process::wait() {
    if (m_reaped) return m_status;
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid_t(m_pid), &status, 0);
    while (r < 0 && errno == EINTR);
    // Set even when waitpid failed, so a later call returns the stored -1 instead of waiting
    // again.
    m_reaped = true;
    m_status = r == pid_t(m_pid) ? exit_code(status) : -1;
    return m_status;
}

void Process::kill_tree() {
    // Pid 0 must stop here, since a kill aimed at group 0 would hit the Host's own group.
    if (m_pid == 0) return;
    process_tree::kill_all(pid_t(m_pid), !m_reaped);
}

Outcome<Process> spawn(const SpawnOptions& options) {
    ignore_sigpipe_once();
    SpawnSetup s;
    Fd in, out, err, child_in, child_out, child_err;
    // The child's ends stay in locals and are not put into the Process: if the Host kept the write
    // end of the child's output, its reads would never see the end of the stream.
    if (int e = wire(s, options.in, 0, in, child_in)) return fail("pipe", e);
    if (int e = wire(s, options.out, 1, out, child_out)) return fail("pipe", e);
    if (int e = wire(s, options.err, 2, err, child_err)) return fail("pipe", e);
    // The child gets its three standard streams and nothing else of the Host: an inherited
    // listening socket would outlive the Host and keep its port from the next start.
    if (int e = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3)) return fail("posix_spawn", e);
    if (options.cwd) {
        if (int e = posix_spawn_file_actions_addchdir_np(&s.actions, options.cwd->c_str())) return fail("chdir", e);
    }
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so SIGPIPE is put back explicitly. The empty
    // mask likewise keeps signals blocked in the calling thread from staying blocked in the child.
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&s.attr, &defaults);
    posix_spawnattr_setsigmask(&s.attr, &empty);
    // Group 0 means a new group numbered like the child's pid, which is what kill_tree relies on
    // to find its members.
    posix_spawnattr_setpgroup(&s.attr, 0);
    posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> argv_text{options.program};
    argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    // Pointers are taken only once argv_text is complete, because a growing vector may move its
    // strings.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    std::vector<char*> envp;
    char** env = environ;
    if (!options.env_add.empty()) {
        env_text = environment_with(options.env_add);
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        env = envp.data();
    }

    pid_t pid = 0;
    // A bare name such as "git" is searched for on PATH; "./git" or "/usr/bin/git" is used as a
    // path, a relative one from options.cwd if that is set.
    bool search = options.program.find('/') == std::string::npos;
    int rc = search ? posix_spawnp(&pid, options.program.c_str(), &s.actions, &s.attr, argv.data(), env)
                    : posix_spawn(&pid, options.program.c_str(), &s.actions, &s.attr, argv.data(), env);
    if (rc != 0) return fail("posix_spawn", rc);
    // The child is not reaped yet, so its pid cannot have passed to another process. On failure
    // the Process simply has no descriptor, and wait_for_exit_signal falls back to naps.
    int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    Process p(pid, pidfd < 0 ? -1 : pidfd);
    p.m_in = std::move(in);
    p.m_out = std::move(out);
    p.m_err = std::move(err);
    return p;
}

long read_some(const Fd& fd, char* buf, size_t size) {
    for (;;) {
        auto n = ::read(fd.get(), buf, size);
        // Gives 0 at the end of the stream and -1 with errno set on a real error.
        if (n >= 0 || errno != EINTR) return long(n);
    }
}

Outcome<> write_all(const Fd& fd, std::string_view data, std::chrono::steady_clock::time_point deadline) {
    // Our end only: the reader's end of the pipe is a description of its own.
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0) return fail("fcntl");
    if (!(flags & O_NONBLOCK) && ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return fail("fcntl");
    while (!data.empty()) {
        auto n = ::write(fd.get(), data.data(), data.size());
        if (n >= 0) {
            data.remove_prefix(size_t(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return fail("write");
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return fail(Fault::TimedOut, "write");
        // Long deadlines are waited for in slices that fit poll's int.
        pollfd p{int(fd.get()), POLLOUT, 0};
        if (::poll(&p, 1, int(std::min<long long>(left.count(), 3'600'000))) < 0 && errno != EINTR) return fail("poll");
    }
    return {};
}

// True also when the writer has closed its end; the next read then gives 0. A negative timeout
// waits without limit.
bool wait_readable(const Fd& fd, std::chrono::milliseconds timeout) {
    pollfd p{int(fd.get()), POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, int(timeout.count()));
    while (r < 0 && errno == EINTR);
    return r > 0;
}

Interpreter command_interpreter(const std::string& command_line) { return {"/bin/sh", {"-c", command_line}, false}; }

const char* powershell_program() { return "pwsh"; }

bool program_on_path(const std::string& name) {
    if (name.empty()) return false;
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/bin:/bin";
    while (true) {
        auto colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        // An empty PATH entry means the current folder: "/a::/b" tries /a, then ".", then /b.
        if (dir.empty()) dir = ".";
        if (::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
        if (colon == std::string_view::npos) return false;
        dirs.remove_prefix(colon + 1);
    }
}

}  // namespace qv::platform
