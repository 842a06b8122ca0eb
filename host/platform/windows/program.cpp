#include "platform/program.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdio>

#include "platform/windows/command_line.h"
#include "platform/windows/wide.h"

namespace qv::platform {

using win::last_error;
using win::widen;

std::filesystem::path program_file() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) return std::filesystem::path(buf.substr(0, n));
        buf.resize(buf.size() * 2);  // cut short: long paths need more room
    }
}

// Both the Win32 block (what children get) and the C runtime's copy (what getenv reads).
void set_environment(const std::string& name, const std::string& value) {
    ::SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str());
    ::_putenv_s(name.c_str(), value.c_str());
}

void remove_environment(const std::string& name) {
    ::SetEnvironmentVariableW(widen(name).c_str(), nullptr);
    ::_putenv_s(name.c_str(), "");
}

Outcome<std::filesystem::path> make_unique_folder(const std::filesystem::path& parent, std::string_view prefix) {
    static const char* hex = "0123456789abcdef";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char bytes[6];
        if (::BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
            return fail("BCryptGenRandom", int(ERROR_GEN_FAILURE));
        std::string name(prefix);
        for (unsigned char b : bytes) (name += hex[b >> 4]) += hex[b & 15];
        auto dir = parent / std::filesystem::path(widen(name));
        // The folder inherits the parent's access list: per-user folders are this user's only.
        if (::CreateDirectoryW(dir.c_str(), nullptr)) return dir;
        if (::GetLastError() != ERROR_ALREADY_EXISTS) return fail("CreateDirectoryW", last_error());
    }
    return fail("CreateDirectoryW", int(ERROR_ALREADY_EXISTS));
}

Outcome<> sync_file(const std::filesystem::path& file) {
    HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail("CreateFileW", last_error());
    BOOL ok = ::FlushFileBuffers(h);
    int err = last_error();
    ::CloseHandle(h);
    if (!ok) return fail("FlushFileBuffers", err);
    return {};
}

void append_private_log(const std::filesystem::path& file, std::string_view line, uint64_t limit) {
    WIN32_FILE_ATTRIBUTE_DATA info{};
    bool restart = ::GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &info) &&
                   ((uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow) > limit;
    // FILE_APPEND_DATA alone makes every write land at the end, whole, whatever others append.
    HANDLE h = ::CreateFileW(file.c_str(), restart ? GENERIC_WRITE : FILE_APPEND_DATA,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             restart ? CREATE_ALWAYS : OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    std::string data(line);
    data += '\n';
    DWORD written = 0;
    ::WriteFile(h, data.data(), DWORD(data.size()), &written, nullptr);
    ::CloseHandle(h);
}

void replace_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::string& drop, const std::vector<std::pair<std::string, std::string>>& add) {
    // Windows cannot replace a running program in place: the new one starts on its own, joined
    // to no job of ours and inheriting no handle, and this one ends as soon as it runs.
    std::filesystem::path file = program.empty() ? program_file() : program;
    if (!drop.empty()) remove_environment(drop);
    for (auto& [k, v] : add) set_environment(k, v);
    std::wstring line;
    win::append_quoted(line, file.wstring());
    for (size_t i = 1; i < args.size(); ++i) {
        line += L' ';
        win::append_quoted(line, widen(args[i]));
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::fflush(nullptr);
    if (!::CreateProcessW(file.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, nullptr,
                          nullptr, &si, &pi))
        return;
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    ::ExitProcess(0);
}

namespace {

bool usable(HANDLE h) { return h && h != INVALID_HANDLE_VALUE && ::GetFileType(h) != FILE_TYPE_UNKNOWN; }

// Restarted once it has grown this large: a log nobody reads must not fill the disk.
constexpr uintmax_t kDiagnosticsLimit = 4u << 20;

}  // namespace

bool running_program_holds_its_file() { return true; }

void send_diagnostics_to(const std::filesystem::path& log) {
    bool err_ok = usable(::GetStdHandle(STD_ERROR_HANDLE));
    bool out_ok = usable(::GetStdHandle(STD_OUTPUT_HANDLE));
    if (err_ok && out_ok) return;
    std::error_code ec;
    auto size = std::filesystem::file_size(log, ec);
    const wchar_t* mode = !ec && size > kDiagnosticsLimit ? L"w" : L"a";
    if (!err_ok && ::_wfreopen(log.c_str(), mode, stderr)) {
        std::setvbuf(stderr, nullptr, _IONBF, 0);
        mode = L"a";
    }
    if (!out_ok && ::_wfreopen(log.c_str(), mode, stdout))
        std::setvbuf(stdout, nullptr, _IONBF, 0);  // line buffering is full buffering here
}

}  // namespace qv::platform
