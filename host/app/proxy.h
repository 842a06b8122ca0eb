#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// Picks the HTTPS proxy out of a Windows "ProxyServer" text ("http=a:1;https=b:2",
// "a:8080", ...) and gives it a scheme. nullopt when the text names none.
std::optional<std::string> parse_proxy_server(std::string_view text);

// Sets HTTPS_PROXY/HTTP_PROXY to `proxy` and the loopback exclusions.
void apply_proxy_environment(const std::string& proxy);

// Start-up step: copy the user's system proxy setting into the environment, so the
// Host's HTTP client and every child process use it. Failures change nothing.
void copy_system_proxy();

}  // namespace qv
