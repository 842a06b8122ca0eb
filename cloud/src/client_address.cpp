/*
 * Finds the address a request is attributed to, and whether it arrived over https, from the
 * connecting peer and the forwarding headers. Both functions first look the peer up in the proxy
 * list and ignore the headers when it is not there.
 */
#include "client_address.h"

#include <algorithm>

namespace qvc {

namespace {

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// Filters by characters and length and does not parse; 45 is the longest textual IPv6 form, one
// with an embedded IPv4 part.
bool looks_like_address(const std::string& s) {
  return !s.empty() && s.size() <= 45 && s.find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos;
}

bool trusted(const std::string& addr, const std::vector<std::string>& proxies) {
  return std::find(proxies.begin(), proxies.end(), addr) != proxies.end();
}

}  // namespace

std::string client_address(const httplib::Request& req, const std::vector<std::string>& trusted_proxies) {
  if (!trusted(req.remote_addr, trusted_proxies)) return req.remote_addr;
  std::string header = req.get_header_value("X-Forwarded-For");
  if (header.size() > 4096) return req.remote_addr;
  std::string_view rest = header;
  // Walks from the right: for "X, P" with P a listed proxy, P is skipped and X returned. A
  // malformed hop ends the walk, and the peer's address is used.
  while (!rest.empty()) {
    auto comma = rest.rfind(',');
    std::string hop = trimmed(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
    if (!looks_like_address(hop)) break;
    if (!trusted(hop, trusted_proxies)) return hop;
  }
  return req.remote_addr;
}

bool forwarded_https(const httplib::Request& req, const std::vector<std::string>& trusted_proxies) {
  return trusted(req.remote_addr, trusted_proxies) && req.get_header_value("X-Forwarded-Proto") == "https";
}

}  // namespace qvc
