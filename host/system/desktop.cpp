/*
 * Command handlers take named arguments, call the platform layer and turn its outcome into a JSON
 * reply or an error text. Credential failures share one translator, while clipboard failures are
 * reduced to the fixed texts in the header. Opening a URL and revealing a path have public
 * functions of their own, which their handlers merely forward to. Success without a value is JSON
 * null throughout.
 */
#include "system/desktop.h"

#include "bridge/dispatcher.h"
#include "bridge/errors.h"
#include "platform/clipboard.h"
#include "platform/credentials.h"
#include "platform/files.h"
#include "platform/opener.h"
#include "platform/system_info.h"
#include "storage/utf8.h"

namespace qv {
namespace {

// The credential store's failures in the user's words: secrets are never kept anywhere else,
// so a missing store is said plainly.
std::unexpected<std::string> store_failed(const platform::Error& error) {
    using platform::Fault;
    // Only the missing-store message differs by platform.
    const bool windows = std::string_view(platform::platform_name()) == "windows";
    if (error.fault == Fault::NoService && windows)
        return std::unexpected(
            std::string("无法访问 Windows 凭据管理器：当前登录会话没有凭据存储，凭据不会以明文保存"));
    if (error.fault == Fault::NoService)
        return std::unexpected(
            "无法访问系统密钥环：没有可用的 Secret Service 服务（例如 GNOME 密钥环），凭据不会以明文保存。详情：" +
            error.detail);
    if (error.fault == Fault::TimedOut)
        return std::unexpected(std::string("系统密钥环没有响应：等待 Secret Service 超时"));
    // The store's own words are English D-Bus texts; ours already say what to do.
    if (error.fault == Fault::Refused && error.detail.starts_with("系统密钥环")) return std::unexpected(error.detail);
    // Details already in our words have returned above, so they get no second prefix. A foreign
    // detail such as "denied" becomes "系统密钥环拒绝了请求：denied"; an empty one falls through to the
    // general error text.
    if (error.fault == Fault::Refused && !error.detail.empty())
        return std::unexpected("系统密钥环拒绝了请求：" + error.detail);
    return std::unexpected(wire_error(error));
}

Result credential_set(const Args& args, App&) {
    auto stored = platform::credential_store(args.str("key"), args.str("secret"));
    if (!stored) return store_failed(stored.error());
    return nullptr;
}

Result credential_get(const Args& args, App&) {
    auto found = platform::credential_lookup(args.str("key"));
    // There are three outcomes: a store failure is an error, a missing entry is null, and a found
    // one is its text. Merging the first two would make a locked store look empty.
    if (!found) return store_failed(found.error());
    if (!*found) return nullptr;
    // Written by another program, a secret might not be text; the reply must be.
    return utf8_lossy(std::move(**found));
}

Result credential_delete(const Args& args, App&) {
    auto removed = platform::credential_remove(args.str("key"));
    if (!removed) return store_failed(removed.error());
    return nullptr;
}

Result clipboard_read(const Args&, App&) {
    auto text = platform::clipboard_text();
    if (text) return utf8_lossy(std::move(*text));
    // An empty or non-text clipboard gets its own text, because the clipboard was reached; other
    // faults count as inaccessible.
    if (text.error().fault == platform::Fault::Empty) return std::unexpected(std::string(kClipboardNoText));
    return std::unexpected(std::string(kClipboardInaccessible));
}

Result clipboard_write(const Args& args, App&) {
    auto written = platform::set_clipboard_text(args.str("text"));
    if (written) return nullptr;
    // Too much text is a failed write, not an unreachable clipboard.
    if (written.error().fault == platform::Fault::TooLarge) return std::unexpected(std::string(kClipboardWriteFailed));
    return std::unexpected(std::string(kClipboardInaccessible));
}

Result open_in_browser(const Args& args, App&) { return open_in_browser_url(args.str("url")); }
Result reveal_path(const Args& args, App&) { return reveal(args.str("path")); }

}  // namespace

Result open_in_browser_url(const std::string& url) {
    if (!url.starts_with("https://") && !url.starts_with("http://")) return std::unexpected(std::string(kOnlyHttp));
    if (auto opened = platform::open_url(url); !opened) return std::unexpected(wire_error(opened.error()));
    return nullptr;
}

Result reveal(const std::string& path) {
    auto target = platform::utf8_path(path);
    if (!target.is_absolute()) {
        auto cwd = platform::current_folder();
        if (!cwd) return std::unexpected(wire_error(cwd.error()));
        // Joining happens before the existence check, so the error names the full path. From
        // /home/u, "no/file.txt" is reported as /home/u/no/file.txt.
        target = *cwd / target;
    }
    // The reply must be valid UTF-8, which a file name need not be.
    if (!platform::path_status(target)) return std::unexpected("路径不存在：" + utf8_lossy(target.string()));
    if (auto shown = platform::reveal_in_file_manager(target); !shown)
        return std::unexpected(wire_error(shown.error()));
    return nullptr;
}

void register_desktop_commands(CommandTable& table) {
    table.add("credential_set", credential_set);
    table.add("credential_get", credential_get);
    table.add("credential_delete", credential_delete);
    table.add("clipboard_read", clipboard_read);
    table.add("clipboard_write", clipboard_write);
    table.add("open_in_browser", open_in_browser);
    table.add("reveal_path", reveal_path);
}

}  // namespace qv
