#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <thread>

#include "platform/windows/wide.h"
#include "platform/windows/command_line.h"

namespace qv::platform {

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        reset();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

void Fd::reset() {
    if (*this) ::CloseHandle(HANDLE(m_fd));
    m_fd = -1;
}

namespace {

using win::append_quoted;
using win::last_error;
using win::narrow;
using win::widen;

HANDLE h(const Fd& fd) { return HANDLE(fd.get()); }

// The status a child ended through kill_tree() reports: what a SIGKILLed child reports
// on Linux, so the layers above read both alike.
constexpr UINT kKilledStatus = 128 + 9;

// Each pipe buffer holds this much before a writer has to wait for the reader.
constexpr DWORD kPipeBuffer = 64 * 1024;

// An event for one overlapped operation, closed with it.
struct Overlapped {
    OVERLAPPED ov{};
    Overlapped() { ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Overlapped() {
        if (ov.hEvent) ::CloseHandle(ov.hEvent);
    }
    Overlapped(const Overlapped&) = delete;
    Overlapped& operator=(const Overlapped&) = delete;
};

// Ends an operation still pending after its wait: cancelled, and its buffer no longer in
// use once this returns. What it moved before the cancel is returned.
DWORD cancel(HANDLE handle, Overlapped& o) {
    ::CancelIoEx(handle, &o.ov);
    DWORD done = 0;
    ::GetOverlappedResult(handle, &o.ov, &done, TRUE);
    return done;
}

bool same_name(std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) == CSTR_EQUAL;
}

bool name_less(std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) == CSTR_LESS_THAN;
}

// The name part of "NAME=value". Entries such as "=C:=C:\dir" (a drive's current folder)
// have a name that starts with "=".
std::wstring_view env_name(std::wstring_view entry) {
    auto eq = entry.find(L'=', 1);
    return entry.substr(0, eq == std::wstring_view::npos ? entry.size() : eq);
}

// The Host's environment with `add` laid over it, as the block CreateProcessW takes. Names
// compare without case, as Windows' own do: "Path" replaces "PATH" instead of adding a
// second one the child might read first.
std::wstring environment_block(const std::map<std::string, std::string>& add) {
    std::vector<std::wstring> entries;
    std::vector<std::wstring> added;
    for (const auto& [name, value] : add) added.push_back(widen(name) + L"=" + widen(value));
    if (wchar_t* env = ::GetEnvironmentStringsW()) {
        for (const wchar_t* e = env; *e; e += wcslen(e) + 1) {
            std::wstring_view entry(e);
            bool replaced = std::ranges::any_of(
                added, [&](const std::wstring& a) { return same_name(env_name(a), env_name(entry)); });
            if (!replaced) entries.emplace_back(entry);
        }
        ::FreeEnvironmentStringsW(env);
    }
    entries.insert(entries.end(), added.begin(), added.end());
    // Windows keeps the block sorted by name; some programs look names up assuming it.
    std::ranges::stable_sort(
        entries, [](const std::wstring& a, const std::wstring& b) { return name_less(env_name(a), env_name(b)); });
    std::wstring block;
    for (const auto& e : entries) {
        block += e;
        block.push_back(L'\0');
    }
    if (entries.empty()) block.push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

// cmd.exe reads a batch file's arguments with rules of its own: %VAR% expands even inside
// quotes, and &|<>^ split the line outside them. Every argument is quoted, "%" is turned
// into an expansion that yields a bare "%", and quotes are doubled. A line break cannot
// be passed at all.
bool append_batch_arg(std::wstring& line, std::wstring_view arg) {
    if (arg.find_first_of(L"\r\n", 0) != std::wstring_view::npos || arg.find(L'\0') != std::wstring_view::npos)
        return false;
    line.push_back(L'"');
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(backslashes, L'\\');
        backslashes = 0;
        if (c == L'"')
            line += L"\"\"";
        else if (c == L'%')
            line += L"%%cd:~,%";
        else
            line.push_back(c);
    }
    line.append(backslashes * 2, L'\\');
    line.push_back(L'"');
    return true;
}

bool is_file(const std::wstring& path) {
    DWORD attrs = ::GetFileAttributesW(path.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::wstring> split(std::wstring_view list) {
    std::vector<std::wstring> parts;
    while (!list.empty()) {
        auto semi = list.find(L';');
        std::wstring part(list.substr(0, semi));
        // PATH entries may be quoted when they hold a ";".
        std::erase(part, L'"');
        if (!part.empty()) parts.push_back(std::move(part));
        if (semi == std::wstring_view::npos) break;
        list.remove_prefix(semi + 1);
    }
    return parts;
}

bool has_extension(std::wstring_view name) {
    auto dot = name.rfind(L'.');
    auto sep = name.find_last_of(L"\\/");
    return dot != std::wstring_view::npos && (sep == std::wstring_view::npos || dot > sep);
}

// The file `name` stands for: as given when it exists, else with each of PATHEXT's
// extensions in turn.
std::optional<std::wstring> with_extension(const std::wstring& name) {
    if (has_extension(name) && is_file(name)) return name;
    auto exts = win::env_var(L"PATHEXT").value_or(L"");
    for (const auto& ext : split(exts.empty() ? L".COM;.EXE;.BAT;.CMD" : exts))
        if (is_file(name + ext)) return name + ext;
    return std::nullopt;
}

// The program file spawn() starts. A bare name is searched on PATH only, like posix_spawnp:
// not in the current folder first, as cmd.exe would, so a file dropped into a work folder
// cannot stand in for a system program. A relative path is taken from the child's folder.
std::optional<std::wstring> resolve_program(const std::string& program,
                                            const std::optional<std::filesystem::path>& cwd) {
    std::wstring name = widen(program);
    if (name.empty()) return std::nullopt;
    if (name.find_first_of(L"\\/:") != std::wstring::npos) {
        std::filesystem::path p(name);
        if (p.is_relative() && cwd) p = *cwd / p;
        return with_extension(p.wstring());
    }
    for (const auto& dir : split(win::env_var(L"PATH").value_or(L""))) {
        std::wstring base = dir;
        if (base.back() != L'\\' && base.back() != L'/') base.push_back(L'\\');
        if (auto found = with_extension(base + name)) return found;
    }
    return std::nullopt;
}

bool is_batch(const std::wstring& file) {
    auto dot = file.rfind(L'.');
    if (dot == std::wstring::npos) return false;
    auto ext = std::wstring_view(file).substr(dot);
    return same_name(ext, L".cmd") || same_name(ext, L".bat");
}

std::wstring system_cmd() {
    wchar_t dir[MAX_PATH];
    UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return L"C:\\Windows\\System32\\cmd.exe";
    return std::wstring(dir, n) + L"\\cmd.exe";
}

struct CommandLine {
    std::wstring application;
    std::wstring line;
};

Outcome<CommandLine> command_line(const std::wstring& file, const SpawnOptions& options) {
    size_t rest = 0;
    std::wstring tail;
    if (options.verbatim_args && !options.args.empty()) {
        tail = L" " + widen(options.args[0]);
        rest = 1;
    }
    if (!is_batch(file)) {
        std::wstring line;
        append_quoted(line, file);
        line += tail;
        for (size_t i = rest; i < options.args.size(); ++i) {
            line.push_back(L' ');
            append_quoted(line, widen(options.args[i]));
        }
        return CommandLine{file, std::move(line)};
    }
    // A batch file runs in cmd.exe. /s: the outer quotes are stripped and nothing else
    // of the line is reinterpreted; /d: no AutoRun command of the user's runs first.
    std::wstring cmd = system_cmd();
    std::wstring line;
    append_quoted(line, cmd);
    line += L" /d /e:ON /v:OFF /s /c \"";
    append_quoted(line, file);
    line += tail;
    for (size_t i = rest; i < options.args.size(); ++i) {
        line.push_back(L' ');
        if (!append_batch_arg(line, widen(options.args[i]))) return fail("CreateProcessW", ERROR_BAD_ARGUMENTS);
    }
    line.push_back(L'"');
    return CommandLine{cmd, std::move(line)};
}

std::atomic<unsigned> g_pipe_serial{0};

// One standard stream of the child. For a pipe, `parent` receives the Host's end, opened
// for overlapped I/O so that waits on it can end at a deadline; the child's end is an
// ordinary handle, as programs expect of their standard streams.
Outcome<> wire(Stream kind, bool child_reads, Fd& parent, Fd& child_end) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (kind == Stream::Null) {
        child_end =
            Fd(std::intptr_t(::CreateFileW(L"NUL", child_reads ? GENERIC_READ : GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr)));
        if (!child_end) return fail("CreateFileW", last_error());
        return {};
    }
    wchar_t name[96];
    swprintf(name, 96, L"\\\\.\\pipe\\quvera-%lu-%u-%llu", ::GetCurrentProcessId(), g_pipe_serial++,
             static_cast<unsigned long long>(::GetTickCount64()));
    // FIRST_PIPE_INSTANCE: the name is ours, not a pipe another program made in advance.
    parent = Fd(
        std::intptr_t(::CreateNamedPipeW(name,
                                         (child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) |
                                             FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                         1, kPipeBuffer, kPipeBuffer, 0, nullptr)));
    if (!parent) return fail("CreateNamedPipeW", last_error());
    child_end = Fd(std::intptr_t(
        ::CreateFileW(name, child_reads ? GENERIC_READ | FILE_WRITE_ATTRIBUTES : GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                      0, &inherit, OPEN_EXISTING, 0, nullptr)));
    if (!child_end) return fail("CreateFileW", last_error());
    Overlapped o;
    if (!::ConnectNamedPipe(h(parent), &o.ov)) {
        DWORD e = ::GetLastError();
        if (e == ERROR_IO_PENDING) {
            DWORD ignored = 0;
            if (!::GetOverlappedResult(h(parent), &o.ov, &ignored, TRUE)) return fail("ConnectNamedPipe", last_error());
        } else if (e != ERROR_PIPE_CONNECTED) {
            return fail("ConnectNamedPipe", int(e));
        }
    }
    return {};
}

// The attribute list that limits what the child inherits to its three streams.
class InheritList {
public:
    Outcome<> init(std::vector<HANDLE> handles) {
        m_handles = std::move(handles);
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        m_storage.resize(size);
        m_list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.data());
        if (!::InitializeProcThreadAttributeList(m_list, 1, 0, &size)) {
            m_list = nullptr;
            return fail("InitializeProcThreadAttributeList", last_error());
        }
        if (!::UpdateProcThreadAttribute(m_list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, m_handles.data(),
                                         m_handles.size() * sizeof(HANDLE), nullptr, nullptr))
            return fail("UpdateProcThreadAttribute", last_error());
        return {};
    }
    ~InheritList() {
        if (m_list) ::DeleteProcThreadAttributeList(m_list);
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return m_list; }

private:
    std::vector<HANDLE> m_handles;  // must outlive the list
    std::vector<unsigned char> m_storage;
    LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
};

Outcome<Fd> new_job() {
    // No kill-on-close: what a command starts to run on its own (`start`, Start-Process, an
    // installer, a browser) keeps running after the command, and after the Host, has ended.
    // The job is still what 停止 and a time limit end, through kill_tree().
    Fd job(std::intptr_t(::CreateJobObjectW(nullptr, nullptr)));
    if (!job) return fail("CreateJobObjectW", last_error());
    return job;
}

}  // namespace

Process::Process(Process&& other) noexcept
    : m_pid(std::exchange(other.m_pid, 0)),
      m_pidfd(std::move(other.m_pidfd)),
      m_job(std::move(other.m_job)),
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
    if (!m_pidfd || ::WaitForSingleObject(h(m_pidfd), 0) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    if (!::GetExitCodeProcess(h(m_pidfd), &code)) return false;
    m_reaped = true;
    m_status = int(code);
    return true;
}

void Process::wait_for_exit_signal(std::chrono::milliseconds timeout) {
    if (m_pidfd) ::WaitForSingleObject(h(m_pidfd), DWORD(std::clamp<long long>(timeout.count(), 0, INFINITE - 1)));
}

int Process::wait() {
    if (m_reaped) return m_status;
    DWORD code = DWORD(-1);
    if (!m_pidfd || ::WaitForSingleObject(h(m_pidfd), INFINITE) != WAIT_OBJECT_0 ||
        !::GetExitCodeProcess(h(m_pidfd), &code))
        code = DWORD(-1);
    m_reaped = true;
    m_status = int(code);
    return m_status;
}

void Process::kill_tree() {
    if (m_pid == 0) return;
    // The job holds the child and everything it started, wherever they went since.
    if (m_job)
        ::TerminateJobObject(h(m_job), kKilledStatus);
    else if (m_pidfd && !m_reaped)
        ::TerminateProcess(h(m_pidfd), kKilledStatus);
}

Outcome<Process> spawn(const SpawnOptions& options) {
    if (options.cwd) {
        DWORD attrs = ::GetFileAttributesW(options.cwd->c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES) return fail("chdir", last_error());
        if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return fail("chdir", ERROR_DIRECTORY);
    }
    auto file = resolve_program(options.program, options.cwd);
    if (!file) return fail("CreateProcessW", ERROR_FILE_NOT_FOUND);
    auto line = command_line(*file, options);
    if (!line) return std::unexpected(line.error());

    Fd in, out, err, child_in, child_out, child_err;
    if (auto wired = wire(options.in, true, in, child_in); !wired) return std::unexpected(wired.error());
    if (auto wired = wire(options.out, false, out, child_out); !wired) return std::unexpected(wired.error());
    if (auto wired = wire(options.err, false, err, child_err); !wired) return std::unexpected(wired.error());
    // The child gets its three standard streams and nothing else of the Host: an inherited
    // listening socket would outlive the Host and keep its port from the next start.
    InheritList inherit;
    if (auto listed = inherit.init({h(child_in), h(child_out), h(child_err)}); !listed)
        return std::unexpected(listed.error());

    auto job = new_job();
    if (!job) return std::unexpected(job.error());

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = h(child_in);
    si.StartupInfo.hStdOutput = h(child_out);
    si.StartupInfo.hStdError = h(child_err);
    si.lpAttributeList = inherit.get();

    std::wstring env;
    if (!options.env_add.empty()) env = environment_block(options.env_add);
    std::wstring cwd = options.cwd ? options.cwd->wstring() : std::wstring();
    std::wstring cmdline = line->line;  // CreateProcessW may write into it
    PROCESS_INFORMATION pi{};
    // Suspended until it is in the job, so nothing it starts can escape the job. No console
    // window: the Host is a window program and its children run out of sight.
    DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW;
    if (!::CreateProcessW(line->application.c_str(), cmdline.data(), nullptr, nullptr, TRUE, flags,
                          env.empty() ? nullptr : env.data(), cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo,
                          &pi))
        return fail("CreateProcessW", last_error());
    Fd thread(std::intptr_t(pi.hThread));
    Process p(pi.dwProcessId, std::intptr_t(pi.hProcess));
    if (!::AssignProcessToJobObject(h(*job), pi.hProcess)) {
        int code = last_error();
        ::TerminateProcess(pi.hProcess, kKilledStatus);
        ::WaitForSingleObject(pi.hProcess, INFINITE);
        return fail("AssignProcessToJobObject", code);
    }
    p.m_job = std::move(*job);
    if (::ResumeThread(pi.hThread) == DWORD(-1)) {
        int code = last_error();
        p.kill_tree();
        p.wait();
        return fail("ResumeThread", code);
    }
    p.m_in = std::move(in);
    p.m_out = std::move(out);
    p.m_err = std::move(err);
    return p;
}

long read_some(const Fd& fd, char* buf, size_t size) {
    Overlapped o;
    if (!o.ov.hEvent) return -1;
    DWORD n = 0;
    DWORD want = DWORD(std::min<size_t>(size, 1u << 30));
    if (!::ReadFile(h(fd), buf, want, nullptr, &o.ov) && ::GetLastError() != ERROR_IO_PENDING)
        return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    if (!::GetOverlappedResult(h(fd), &o.ov, &n, TRUE)) return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    return long(n);
}

Outcome<> write_all(const Fd& fd, std::string_view data, std::chrono::steady_clock::time_point deadline) {
    Overlapped o;
    if (!o.ov.hEvent) return fail("CreateEventW", last_error());
    while (!data.empty()) {
        ::ResetEvent(o.ov.hEvent);
        DWORD chunk = DWORD(std::min<size_t>(data.size(), 1u << 20));
        DWORD n = 0;
        if (!::WriteFile(h(fd), data.data(), chunk, nullptr, &o.ov)) {
            DWORD e = ::GetLastError();
            if (e != ERROR_IO_PENDING) return fail("WriteFile", int(e));
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            DWORD wait = DWORD(std::clamp<long long>(left.count(), 0, INFINITE - 1));
            if (::WaitForSingleObject(o.ov.hEvent, wait) != WAIT_OBJECT_0) {
                cancel(h(fd), o);
                return fail(Fault::TimedOut, "WriteFile");
            }
        }
        if (!::GetOverlappedResult(h(fd), &o.ov, &n, FALSE)) return fail("WriteFile", last_error());
        data.remove_prefix(n);
    }
    return {};
}

bool wait_readable(const Fd& fd, std::chrono::milliseconds timeout) {
    // Data already there, or the writer gone: either is worth a read.
    DWORD avail = 0;
    if (!::PeekNamedPipe(h(fd), nullptr, 0, nullptr, &avail, nullptr)) return true;
    if (avail > 0) return true;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // A read of no bytes completes when data arrives or the writer goes, without taking
    // anything from the pipe.
    Overlapped o;
    char none = 0;
    if (o.ov.hEvent && (::ReadFile(h(fd), &none, 0, nullptr, &o.ov) || ::GetLastError() == ERROR_IO_PENDING)) {
        DWORD wait = DWORD(std::clamp<long long>(timeout.count(), 0, INFINITE - 1));
        if (::WaitForSingleObject(o.ov.hEvent, wait) != WAIT_OBJECT_0) {
            cancel(h(fd), o);
            return false;
        }
        DWORD ignored = 0;
        ::GetOverlappedResult(h(fd), &o.ov, &ignored, FALSE);
    }
    // Not every pipe implementation holds an empty read until data comes: look again, and
    // keep looking for the rest of the time if it did not.
    for (DWORD nap = 1;; nap = std::min<DWORD>(nap * 2, 16)) {
        if (!::PeekNamedPipe(h(fd), nullptr, 0, nullptr, &avail, nullptr) || avail > 0) return true;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        ::Sleep(std::min<DWORD>(nap, DWORD(left.count())));
    }
}

Interpreter command_interpreter(const std::string& command_line) {
    // /s with the line in quotes: cmd drops exactly the outer quotes and runs the rest as
    // typed, whatever quotes the line holds itself. /d: no AutoRun commands of the user's.
    // chcp first: cmd writes what it prints itself (echo, dir, its error texts) in the console's
    // code page, which in 936 or 437 cannot hold every character a command line can.
    return {narrow(system_cmd()), {"/d /s /c \"chcp 65001>nul & " + command_line + "\""}, true};
}

const char* powershell_program() { return "powershell.exe"; }

bool program_on_path(const std::string& name) { return resolve_program(name, std::nullopt).has_value(); }

}  // namespace qv::platform
