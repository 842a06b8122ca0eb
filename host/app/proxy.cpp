/*
 * Turns the system proxy setting into proxy environment variables. copy_system_proxy fetches the
 * text, parse_proxy_server picks one entry from it, and apply_proxy_environment runs only when an
 * entry was found, so without one the environment stays as it was.
 */
#include "app/proxy.h"

#include <cstdlib>

#include "platform/program.h"
#include "platform/proxy.h"

namespace qv {
namespace {

std::string_view trim(std::string_view s) {
    const char* ws = " \t\r\n\v\f";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

}  // namespace

std::optional<std::string> parse_proxy_server(std::string_view text) {
    std::optional<std::string> taken;
    while (!taken) {
        auto semi = text.find(';');
        auto entry = trim(text.substr(0, semi));
        if (!entry.empty()) {
            // The first usable entry wins: "http=a:1;https=b:2" skips the http entry and takes
            // b:2, while "a:1;https=b:2" already stops at a:1.
            if (entry.starts_with("https=")) {
                auto rest = trim(entry.substr(6));
                if (rest.empty()) return std::nullopt;
                taken = std::string(rest);
            } else if (entry.find('=') == std::string_view::npos) {
                taken = std::string(entry);
            }
        }
        // Without a further semicolon, substr above took the rest of the text, so the walk ends
        // here.
        if (semi == std::string_view::npos) break;
        text.remove_prefix(semi + 1);
    }
    if (!taken) return std::nullopt;
    if (taken->find("://") == std::string::npos) taken = "http://" + *taken;
    return taken;
}

void apply_proxy_environment(const std::string& proxy) {
    platform::set_environment("HTTPS_PROXY", proxy);
    platform::set_environment("HTTP_PROXY", proxy);
    platform::set_environment("no_proxy", "localhost,127.0.0.1,::1");
    platform::set_environment("NO_PROXY", "localhost,127.0.0.1,::1");
}

void copy_system_proxy() {
    auto text = platform::system_proxy_server();
    if (!text) return;
    if (auto proxy = parse_proxy_server(*text)) apply_proxy_environment(*proxy);
}

}  // namespace qv
