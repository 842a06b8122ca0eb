/*
 * Checks a vendor manifest for a newer release, downloads the package while hashing it, and swaps
 * it in for the installed program. The steps hand over through m_pending, the offer that check()
 * accepted, and m_verified, the package that download() verified; a step called before its
 * predecessor succeeded returns an error. The manifest's fields are unsigned, so vouch() compares
 * them with the signed comment in each step. m_lock is held only while this state is read or set,
 * not during network or file work.
 */
#include "webview/updater/updater.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>

#include "bridge/json_parse.h"
#include "platform/error.h"
#include "platform/http_client.h"
#include "platform/program.h"
#include "platform/system_info.h"

namespace qv {
namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxManifestBytes = 256u << 10;
constexpr size_t kProgressEvery = 256u << 10;  // coalesce chunks so events stay few

// Returns the body of a 2xx answer. `status` is handed back separately, and stays 0 when no head
// arrived, so that check() can tell a 404 from other failures.
std::expected<std::string, std::string> fetch_text(const std::string& url, size_t limit, long& status) {
    std::string body;
    status = 0;
    std::string error;
    std::atomic<bool> abort{false};
    HttpStream stream;
    stream.on_head = [&](const HttpHead& head) { status = head.status; };
    stream.on_chunk = [&](std::string_view chunk) {
        // Tested before appending, so the body never grows past the limit; an oversized answer is
        // refused, not cut short.
        if (body.size() + chunk.size() > limit) {
            error = "回应过大";
            abort = true;
            return;
        }
        body.append(chunk);
    };
    stream.on_end = [] {};
    stream.on_error = [&](const std::string& e) {
        // The first reason wins: an error following the size refusal must not replace its message.
        if (error.empty()) error = e;
    };
    http_perform(HttpRequest{.url = url}, stream, abort);
    if (!error.empty()) return std::unexpected(error);
    if (status < 200 || status >= 300) return std::unexpected("HTTP " + std::to_string(status));
    return body;
}

std::string resolve(const std::string& base, const std::string& url) {
    if (url.starts_with("http://") || url.starts_with("https://")) return url;
    std::string b = base;
    while (!b.empty() && b.back() == '/') b.pop_back();
    return b + url;
}

// The last path segment of a package address, without query or fragment.
std::string file_name_of(const std::string& url) {
    // "/updates/pkg.bin?x=1" becomes "pkg.bin". With neither mark present the search gives npos
    // and the whole text is kept.
    std::string path = url.substr(0, url.find_first_of("?#"));
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool valid_version(const std::string& v) {
    // Nine digits cap each part at 999,999,999, which fits even a 32-bit unsigned long, so the
    // sscanf calls in compare_versions() cannot overflow.
    static const std::regex pattern(R"(^\d{1,9}\.\d{1,9}\.\d{1,9}$)");
    return std::regex_match(v, pattern);
}

int compare_versions(const std::string& a, const std::string& b) {
    bool va = valid_version(a), vb = valid_version(b);
    // Two invalid texts compare equal. This also keeps sscanf away from text that would leave some
    // of the numbers unset.
    if (!va || !vb) return va == vb ? 0 : (va ? 1 : -1);
    unsigned long x[3], y[3];
    std::sscanf(a.c_str(), "%lu.%lu.%lu", &x[0], &x[1], &x[2]);
    std::sscanf(b.c_str(), "%lu.%lu.%lu", &y[0], &y[1], &y[2]);
    // The first differing part decides: 1.10.0 against 1.9.9 ends at 10 > 9 and gives 1.
    for (int i = 0; i < 3; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
}

// Construction does not report failure: m_key stays empty and m_key_error holds the reason, which
// check() returns as its message and vouch() as its error.
Updater::Updater(UpdaterConfig config) : m_config(std::move(config)) {
    // sodium_init() returns 1 when the library is already running, so only a negative result is a
    // failure.
    if (sodium_init() < 0) {
        m_key_error = "libsodium failed to start";
    } else if (m_config.public_key.empty()) {
        m_key_error = "此版本未内置更新签名公钥，不会自动更新，请前往官网下载新版本";
    } else if (auto key = minisign::parse_public_key(m_config.public_key)) {
        m_key = *key;
    } else {
        m_key_error = key.error();
    }
}

Updater::~Updater() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (!m_work_dir.empty()) fs::remove_all(m_work_dir, ec);
}

// Covers only the claims about the package, not its bytes; those are checked by download() and
// again by verify_file().
std::expected<void, std::string> Updater::vouch(const PendingUpdate& update) const {
    if (!m_key) return std::unexpected(m_key_error);
    auto sig = minisign::parse_signature(update.signature);
    if (!sig) return std::unexpected("更新签名：" + sig.error() + "，已拒绝安装");
    // Must come before signed_release(): the version and file name in the comment mean nothing
    // until its signature holds.
    if (auto ok = minisign::verify_comment(*m_key, *sig); !ok)
        return std::unexpected("更新签名校验失败：" + ok.error() + "，已拒绝安装");
    auto release = minisign::signed_release(sig->trusted_comment);
    if (!release) return std::unexpected("更新签名无效：" + release.error() + "，已拒绝安装");
    // Compared as text, so "0.2.0" and "0.02.0" do not match although compare_versions() calls
    // them equal.
    if (!valid_version(release->version) || release->version != update.version)
        return std::unexpected("更新清单声称的版本 v" + update.version + " 与签名中的版本 v" + release->version +
                               " 不符，已拒绝安装");
    // An equal version is refused too. check() answers null for such a manifest before it gets
    // here; the test makes vouch() complete by itself.
    if (compare_versions(release->version, m_config.current_version) <= 0)
        return std::unexpected("更新包的版本 v" + release->version + " 不比当前版本 v" + m_config.current_version +
                               " 新，已拒绝安装（不允许降级）");
    // A signature that names no file passes here. Otherwise the last segment of the address must
    // match, ignoring any query.
    if (!release->file.empty() && release->file != file_name_of(update.url))
        return std::unexpected("更新清单中的安装包 " + file_name_of(update.url) + " 与签名中的文件名 " + release->file +
                               " 不符，已拒绝安装");
    return {};
}

// A failed fetch or a malformed manifest leaves an earlier offer in place; only a conclusive
// answer about a version changes m_pending.
std::expected<Json, std::string> Updater::check() {
    // Without a key nothing could be verified: this build never updates itself, and says so.
    if (!m_key) return Json{{"unsupported", true}, {"message", m_key_error}};
    long status = 0;
    auto text = fetch_text(resolve(m_config.vendor_base, "/updates/latest.json"), kMaxManifestBytes, status);
    // No manifest published is the ordinary state of a service without updates, not a fault.
    if (!text && status == 404) return Json(nullptr);
    if (!text) return std::unexpected("更新清单：" + text.error());
    // A parse failure becomes a discarded value, which is not an object, so one test catches both
    // broken text and JSON of another kind.
    Json manifest = parse_json_bounded(*text).value_or(Json::value_t::discarded);
    if (!manifest.is_object()) return std::unexpected(std::string("更新清单不是 JSON"));
    // The manifest comes from outside: a field of another type is a fault of the manifest,
    // reported as such, never an exception on the checking thread. No notes (absent or null)
    // are empty notes.
    PendingUpdate update;
    // An absent field leaves its string empty and is caught below: an empty version is invalid,
    // and an empty address or signature is refused.
    for (auto [name, into] : {std::pair{"version", &update.version}, std::pair{"notes", &update.notes},
                              std::pair{"url", &update.url}, std::pair{"signature", &update.signature}}) {
        auto it = manifest.find(name);
        if (it == manifest.end() || (it->is_null() && std::string_view(name) == "notes")) continue;
        if (!it->is_string()) return std::unexpected("更新清单的 " + std::string(name) + " 字段不是文本");
        *into = it->get<std::string>();
    }
    if (!valid_version(update.version)) return std::unexpected(std::string("更新清单没有有效的版本号"));
    if (compare_versions(update.version, m_config.current_version) <= 0) {
        std::lock_guard lock(m_lock);
        // install() needs both the offer and the file, so dropping the offer is enough to block
        // it.
        m_pending.reset();
        return Json(nullptr);
    }
    // A path needs its leading slash because resolve() adds none; "//host/x" is refused, as it
    // would name another host, not a path.
    bool url_ok = update.url.starts_with("http://") || update.url.starts_with("https://") ||
                  (update.url.starts_with("/") && !update.url.starts_with("//"));
    if (!url_ok || update.signature.empty()) return std::unexpected(std::string("更新清单缺少安装包地址或签名"));
    if (auto vouched = vouch(update); !vouched) {
        std::lock_guard lock(m_lock);
        // Both are dropped, so a refused manifest cannot be followed by installing an earlier
        // offer.
        m_pending.reset();
        m_verified.reset();
        return std::unexpected(vouched.error());
    }
    std::lock_guard lock(m_lock);
    m_pending = update;
    // A verified file belongs to the offer it was downloaded for; a new offer, even of the same
    // version, needs a new download.
    m_verified.reset();
    return Json{{"version", update.version}, {"notes", update.notes}};
}

std::expected<void, std::string> Updater::verify_file(const fs::path& file, const PendingUpdate& update) const {
    if (!m_key) return std::unexpected(m_key_error);
    auto sig = minisign::parse_signature(update.signature);
    if (!sig) return std::unexpected(sig.error());
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(std::string("已下载的更新包不见了"));
    minisign::Hasher hasher;
    char buf[64 * 1024];
    while (in) {
        in.read(buf, sizeof buf);
        // The last read usually fails at end of file yet still delivers bytes, hence gcount():
        // 700,000 bytes are ten full reads of 65,536 and one of 44,640.
        if (in.gcount() > 0) hasher.update(std::string_view(buf, size_t(in.gcount())));
    }
    return minisign::verify(*m_key, *sig, hasher.finish());
}

std::expected<void, std::string> Updater::download(const UpdaterProgress& progress, const std::atomic<bool>& abort) {
    std::optional<PendingUpdate> update;
    {
        std::lock_guard lock(m_lock);
        update = m_pending;
        // Cleared first because the package file is about to be overwritten; a failed download
        // then leaves nothing to install.
        m_verified.reset();
    }
    if (!update) return std::unexpected(std::string("没有可下载的更新"));
    if (auto vouched = vouch(*update); !vouched) return std::unexpected(vouched.error());
    auto sig = minisign::parse_signature(update->signature);
    if (!sig) return std::unexpected("更新签名：" + sig.error());

    // Made once and reused by later downloads. This happens outside m_lock and the file name is
    // fixed, so two downloads must not overlap.
    if (m_work_dir.empty()) {
        auto dir = platform::make_unique_folder(platform::temp_dir(), "quvera-update-");
        if (!dir) return std::unexpected(std::string("无法创建下载目录"));
        m_work_dir = *dir;
    }
    fs::path file = m_work_dir / "package";
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(std::string("无法写入下载内容"));

    minisign::Hasher hasher;
    std::atomic<bool> stop{false};
    long status = 0;
    std::string error;
    uint64_t received = 0;
    size_t unreported = 0;
    bool started = false;
    HttpStream stream;
    stream.on_head = [&](const HttpHead& head) {
        status = head.status;
        // `started` stays false, so an error page's body is never written or hashed; the status is
        // reported after the transfer.
        if (status < 200 || status >= 300) return;
        Json length = nullptr;
        for (const auto& [name, value] : head.headers) {
            if (strcasecmp(name.c_str(), "content-length") == 0) {
                char* end = nullptr;
                unsigned long long n = std::strtoull(value.c_str(), &end, 10);
                // Only a value that is a number to its end counts; otherwise the length stays null
                // and Started carries null.
                if (end && *end == '\0') length = n;
            }
        }
        // Refuses early on the announced size. The running total in on_chunk covers an absent or
        // wrong header.
        if (length.is_number() && length.get<uint64_t>() > m_config.max_package_bytes) {
            error = "更新包过大";
            stop = true;
            return;
        }
        started = true;
        progress(Json{{"event", "Started"}, {"data", {{"contentLength", length}}}});
    };
    stream.on_chunk = [&](std::string_view chunk) {
        if (abort || stop || !started) {
            stop = true;
            return;
        }
        received += chunk.size();
        if (received > m_config.max_package_bytes) {
            error = "更新包过大";
            stop = true;
            return;
        }
        hasher.update(chunk);
        out.write(chunk.data(), std::streamsize(chunk.size()));
        unreported += chunk.size();
        // With 65,536-byte chunks, a 700,000-byte package reports 262,144 twice and leaves 175,712
        // for the report after the transfer.
        if (unreported >= kProgressEvery) {
            progress(Json{{"event", "Progress"}, {"data", {{"chunkLength", unreported}}}});
            unreported = 0;
        }
    };
    stream.on_end = [] {};
    stream.on_error = [&](const std::string& e) {
        if (error.empty()) error = e;
    };
    // http_perform watches one flag; the chunk callback turns the caller's abort into `stop`.
    http_perform(HttpRequest{.url = resolve(m_config.vendor_base, update->url)}, stream, stop);
    // Closed before the checks so that a failed final flush shows in `out`, and so that the file
    // can be removed on Windows.
    out.close();
    auto discard = [&](std::string why) {
        std::error_code ec;
        fs::remove(file, ec);
        return std::unexpected(std::move(why));
    };
    // Tested first, since stopping the transfer may also have produced an error or left no status.
    if (abort) return discard("下载已取消");
    if (!error.empty()) return discard("更新包下载失败：" + error);
    if (status < 200 || status >= 300) return discard("更新包下载失败：HTTP " + std::to_string(status));
    if (!out) return discard("cannot write the download");
    if (unreported > 0) progress(Json{{"event", "Progress"}, {"data", {{"chunkLength", unreported}}}});
    // Finished is sent and m_verified set only after this, so a page never sees Finished for a
    // refused package.
    if (auto ok = minisign::verify(*m_key, *sig, hasher.finish()); !ok)
        return discard("更新包签名校验失败：" + ok.error());
    progress(Json{{"event", "Finished"}});
    std::lock_guard lock(m_lock);
    m_verified = file;
    return {};
}

std::expected<void, std::string> Updater::install() {
    std::optional<PendingUpdate> update;
    std::optional<fs::path> file;
    {
        std::lock_guard lock(m_lock);
        update = m_pending;
        file = m_verified;
    }
    if (!update || !file) return std::unexpected(std::string("没有已校验的更新可安装"));
    if (auto vouched = vouch(*update); !vouched) return std::unexpected(vouched.error());
    // Checked again: the file was on disk between download and install.
    if (auto ok = verify_file(*file, *update); !ok) return std::unexpected("更新包签名校验失败：" + ok.error());

    const fs::path target = m_config.install_path;
    // Names made on the path itself: a round trip through narrow text is not safe on Windows
    // for a folder whose name is not ASCII (a user named 张三).
    const fs::path fresh = fs::path(target) += ".new";
    const fs::path old = fs::path(target) += ".old";
    std::error_code ec;
    fs::remove(fresh, ec);
    // Copied beside the target first: a rename works only within one file system, and the
    // temporary folder may be on another.
    if (!fs::copy_file(*file, fresh, fs::copy_options::overwrite_existing, ec))
        return std::unexpected("无法把更新放到 " + target.string() + " 旁：" + platform::error_code_text(ec));
    fs::permissions(fresh,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    ec);
    (void)platform::sync_file(fresh);
    // The old program stays as ".old" until the new one has started and can remove it.
    fs::remove(old, ec);
    // The running program is renamed, not overwritten, because systems commonly refuse writing to
    // a program file in use.
    fs::rename(target, old, ec);
    if (ec) {
        fs::remove(fresh);
        return std::unexpected("无法移开已安装的程序：" + platform::error_code_text(ec));
    }
    fs::rename(fresh, target, ec);
    if (ec) {
        // A separate code for putting the old program back, so that `ec` still holds the reason to
        // report.
        std::error_code back;
        fs::rename(old, target, back);
        return std::unexpected("无法安装更新：" + platform::error_code_text(ec));
    }
    std::lock_guard lock(m_lock);
    // A second install() is refused. current_version does not change, so until a restart check()
    // offers the same release again.
    m_pending.reset();
    m_verified.reset();
    return {};
}

}  // namespace qv
