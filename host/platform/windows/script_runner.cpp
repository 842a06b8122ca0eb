#include "platform/windows/script_runner.h"

#include <windows.h>

#include <string_view>
#include <thread>

#include "platform/process.h"
#include "platform/windows/wide.h"

namespace qv::platform::win {
namespace {

std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) n |= uint8_t(bytes[i + 2]);
        out.push_back(kAlphabet[n >> 18]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=');
        out.push_back(i + 2 < bytes.size() ? kAlphabet[n & 63] : '=');
    }
    return out;
}

// -EncodedCommand takes the script as base64 of its UTF-16LE text.
std::string encoded_script(std::wstring_view script) {
    std::string utf16le;
    for (wchar_t c : script) {
        utf16le.push_back(char(c & 0xFF));
        utf16le.push_back(char((c >> 8) & 0xFF));
    }
    return base64(utf16le);
}

// Windows PowerShell where Windows keeps it, whatever PATH says; else the one on PATH.
std::string powershell_path() {
    wchar_t dir[MAX_PATH];
    UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
        std::wstring path = std::wstring(dir, n) + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
        if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return narrow(path);
    }
    return "powershell.exe";
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

Outcome<ScriptAnswer> run_marked_script(const wchar_t* script, const std::string& marker,
                                        const std::map<std::string, std::string>& env, std::chrono::seconds wait,
                                        const std::string& missing) {
    SpawnOptions options{.program = powershell_path(),
                         .args = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-EncodedCommand",
                                  encoded_script(script)},
                         .env_add = env,
                         .in = Stream::Null};
    auto started = spawn(options);
    if (!started) {
        if (started.error().code == ERROR_FILE_NOT_FOUND || started.error().code == ERROR_PATH_NOT_FOUND)
            return fail(Fault::Unsupported, "powershell.exe", "Windows PowerShell is not installed");
        return std::unexpected(started.error());
    }
    Process& p = *started;
    Fd out = p.take_stdout(), err = p.take_stderr();
    ScriptAnswer answer;
    std::string text;
    auto drain = [](const Fd& fd, std::string& sink) {
        char buf[8192];
        for (long n; (n = read_some(fd, buf, sizeof buf)) > 0;)
            if (sink.size() < (16u << 20)) sink.append(buf, size_t(n));
    };
    bool timed_out = false;
    try {
        std::thread error_reader([&] { drain(err, answer.errors); });
        std::thread output_reader([&] { drain(out, text); });
        p.wait_for_exit_signal(wait);
        timed_out = !p.has_exited();
        // Ends the readers too: the pipes' writers go with the tree.
        if (timed_out) p.kill_tree();
        answer.status = p.wait();
        output_reader.join();
        error_reader.join();
    } catch (const std::system_error& e) {
        p.kill_tree();
        p.wait();
        return fail("CreateThread", e.code().value());
    }
    if (timed_out) return fail(Fault::TimedOut, "powershell.exe");
    std::string line = marker + "\n";
    if (!text.starts_with(line)) return fail(Fault::Unsupported, "powershell.exe", missing);
    text.erase(0, line.size());
    while (!text.empty() && is_space(text.back())) text.pop_back();
    while (!answer.errors.empty() && is_space(answer.errors.back())) answer.errors.pop_back();
    if (answer.errors.size() > 2000) answer.errors.resize(2000);
    answer.output = std::move(text);
    return answer;
}

}  // namespace qv::platform::win
