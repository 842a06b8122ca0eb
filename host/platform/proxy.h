#pragma once
#include <optional>
#include <string>

namespace qv::platform {

// The user's system proxy as a "ProxyServer" text ("https=host:port", "host:port", ...),
// or nullopt when none is enabled or the environment already carries one.
std::optional<std::string> system_proxy_server();

}  // namespace qv::platform
