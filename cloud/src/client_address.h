#pragma once
// Who is really asking. Behind a reverse proxy every connection comes from the proxy, so the
// limits keyed on an address would treat all users as one; the proxy's forwarding headers are
// believed only when the connecting peer is one of the configured trusted proxies, since any
// client can write them.
#include <httplib.h>

#include <string>
#include <vector>

namespace qvc {

// The connecting peer, or, from a trusted proxy, the nearest X-Forwarded-For hop that is not
// itself a trusted proxy (hops are appended on the right, so the right end is the honest one).
std::string client_address(const httplib::Request& req, const std::vector<std::string>& trusted_proxies);

// The client reached a trusted proxy over https (X-Forwarded-Proto from that proxy).
bool forwarded_https(const httplib::Request& req, const std::vector<std::string>& trusted_proxies);

}  // namespace qvc
