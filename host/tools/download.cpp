#include "tools/download.h"

#include <atomic>
#include <mutex>
#include <filesystem>
#include <thread>

#include "app/app.h"
#include "bridge/errors.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "platform/text_decode.h"
#include "shell/text.h"
#include "storage/folders.h"

namespace qv::tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr size_t kMaxNameBytes = 120;

std::string default_name(uint64_t now_ms) { return "download-" + std::to_string(now_ms) + ".bin"; }

// Gives 0 when the size cannot be read, so a report sent before curl has created the file says 0
// instead of failing.
uint64_t size_of(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return ec ? 0 : uint64_t(size);
}

// Drops `count` whole UTF-8 characters from the front.
std::string drop_front_chars(std::string_view s, size_t count) {
    size_t i = 0;
    for (size_t dropped = 0; dropped < count && i < s.size(); ++dropped) {
        // Steps over the lead byte, then over the continuation bytes (10xxxxxx) behind it: for
        // "中a" and a count of 1, i goes from 0 to 3 and "a" remains.
        ++i;
        while (i < s.size() && (uint8_t(s[i]) & 0xC0) == 0x80) ++i;
    }
    return std::string(s.substr(i));
}

// The first `count` characters of already valid UTF-8.
std::string first_chars(const std::string& s, size_t count) {
    size_t i = 0;
    for (size_t taken = 0; taken < count && i < s.size(); ++taken) {
        ++i;
        while (i < s.size() && (uint8_t(s[i]) & 0xC0) == 0x80) ++i;
    }
    return s.substr(0, i);
}

// Reports the size of the growing file until told to stop, then once more.
struct Progress {
    // Guards stop, which download_file sets and the reporter reads.
    std::mutex lock;
    bool stop = false;
};

void report_progress(App& app, std::shared_ptr<Progress> progress, uint64_t id, fs::path target, ProgressPause pause) {
    {
        std::lock_guard guard(progress->lock);
        if (progress->stop) return;
    }
    for (;;) {
        pause(2s);
        Json payload = Json::object();
        payload["id"] = id;
        payload["size"] = size_of(target);
        app.emit("download://progress", payload);
        std::lock_guard guard(progress->lock);
        if (progress->stop) return;
    }
}

}  // namespace

std::string download_file_name(std::string_view url, const std::optional<std::string>& filename, uint64_t now_ms) {
    std::string candidate;
    if (filename && !text::trim(*filename).empty()) {
        candidate = *filename;
    } else {
        auto base = url.substr(0, url.find_first_of("?#"));
        auto slash = base.rfind('/');
        candidate = std::string(slash == std::string_view::npos ? base : base.substr(slash + 1));
        if (candidate.empty()) candidate = default_name(now_ms);
    }
    // The characters that cannot be part of one file name on either system (NUL too).
    for (auto& c : candidate)
        if (std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos || c == '\0') c = '_';
    std::string name(text::trim(candidate));
    // Cuts at the front to keep the extension. The excess in bytes serves as a count of
    // characters, which is enough because a character has at least one byte: 41 times 中 is 123
    // bytes, so three characters go and 114 bytes stay.
    if (name.size() > kMaxNameBytes) name = drop_front_chars(name, name.size() - kMaxNameBytes);
    if (name.empty() || name == "." || name == "..") name = default_name(now_ms);
    return name;
}

Result download_file(App& app, const std::string& url, const std::optional<std::string>& filename,
                     ProgressPause pause) {
    if (!url.starts_with("https://") && !url.starts_with("http://"))
        return std::unexpected(std::string("仅支持 http(s) 下载"));
    auto root = working_root(app);
    if (!root) return std::unexpected(root.error());
    // One clock reading serves both as the id in the progress events and as the number in a
    // default name.
    uint64_t id = platform::unix_time_ms();
    auto name = download_file_name(url, filename, id);
    auto folder = *root / "downloads";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(os_error(ec.value()));
    auto target = folder / platform::utf8_path(name);

    auto progress = std::make_shared<Progress>();
    if (!pause) pause = [](std::chrono::milliseconds time) { std::this_thread::sleep_for(time); };
    try {
        // Detached so that the reply need not wait for a pause that is still running.
        std::thread(report_progress, std::ref(app), progress, id, target, std::move(pause)).detach();
    } catch (const std::system_error&) {
        // Progress is informative only; the download itself goes on.
    }
    // --fail: an HTTP error page is not the file that was asked for.
    // --globoff: brackets and braces in a URL are characters, not a list of downloads.
    platform::SpawnOptions curl{.program = "curl",
                                .args = {"-L", "--fail", "--globoff", "--retry", "2", "--connect-timeout", "15",
                                         "--max-time", "2400", "-o", target.string(), url}};
    auto ran = platform::run_captured(curl, 64 * 1024);
    {
        std::lock_guard guard(progress->lock);
        // Set before the outcome is examined, so the reporter also ends when curl failed or could
        // not be started.
        progress->stop = true;
    }
    if (!ran) return std::unexpected("下载启动失败: " + wire_error(ran.error()));
    if (ran->exit_code == 0 && fs::exists(target, ec)) {
        Json record = Json::object();
        record["path"] = target.string();
        record["size"] = size_of(target);
        record["name"] = name;
        return record;
    }
    // Decoding comes before cutting because first_chars relies on valid UTF-8.
    return std::unexpected("下载失败（curl code " + std::to_string(ran->exit_code) + "）：" +
                           first_chars(platform::utf8_lossy(ran->err), 200));
}

}  // namespace qv::tools
