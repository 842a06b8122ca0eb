#include "client_address.h"

#include <algorithm>

namespace qvc {

namespace {

// More chained proxies than any real set-up has; past them the list is the client's own.
constexpr int kMaxHops = 16;

std::string trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return std::string(s);
}

bool looks_like_address(const std::string& s) {
    return !s.empty() && s.size() <= 45 && s.find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos;
}

bool trusted(const std::string& addr, const std::vector<std::string>& proxies) {
    return std::find(proxies.begin(), proxies.end(), addr) != proxies.end();
}

}  // namespace

std::string client_address(const httplib::Request& req, const std::vector<std::string>& trusted_proxies) {
    if (!trusted(req.remote_addr, trusted_proxies)) return req.remote_addr;
    // A client may send X-Forwarded-For lines of its own, and a proxy that adds a line instead
    // of extending the last one puts its entry after them: all lines are one list, read from
    // the right. Only the right end is walked, so no length of what the client wrote matters.
    std::vector<std::string_view> lines;
    auto [first, last] = req.headers.equal_range("X-Forwarded-For");
    for (auto it = first; it != last; ++it) lines.push_back(it->second);
    int hops = 0;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        std::string_view rest = *line;
        while (!rest.empty()) {
            if (++hops > kMaxHops) return req.remote_addr;
            auto comma = rest.rfind(',');
            std::string hop = trimmed(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
            if (!looks_like_address(hop)) return req.remote_addr;
            if (!trusted(hop, trusted_proxies)) return hop;
        }
    }
    return req.remote_addr;
}

bool forwarded_https(const httplib::Request& req, const std::vector<std::string>& trusted_proxies) {
    return trusted(req.remote_addr, trusted_proxies) && req.get_header_value("X-Forwarded-Proto") == "https";
}

}  // namespace qvc
