#include "relay/lan_address.h"

#include <algorithm>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

namespace qv::relay {

namespace asio = boost::asio;

std::vector<std::string> lan_addresses() {
    // Connecting a UDP socket sends nothing; it only asks the routing table which local
    // address would carry traffic to the target. The private ranges come first, so a
    // computer on a home network names its address on that network.
    static constexpr const char* probes[] = {"192.168.255.254", "10.255.255.254", "172.31.255.254", "8.8.8.8"};
    asio::io_context io;
    std::vector<std::string> found;
    for (const char* probe : probes) {
        boost::system::error_code ec;
        asio::ip::udp::socket socket(io);
        socket.open(asio::ip::udp::v4(), ec);
        if (!ec) socket.connect({asio::ip::make_address_v4(probe), 9}, ec);
        if (ec) continue;
        auto local = socket.local_endpoint(ec).address();
        if (ec || local.is_loopback() || local.is_unspecified()) continue;
        std::string text = local.to_string();
        if (std::ranges::find(found, text) == found.end()) found.push_back(text);
    }
    return found;
}

}  // namespace qv::relay
