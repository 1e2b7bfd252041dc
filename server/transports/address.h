// "HOST:PORT" as the command line and host.toml give listening addresses.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "server/common/export.h"

namespace karven::host::transports {

// Accepts "127.0.0.1:2323", "[::1]:2323", "localhost:2323" and port 0 (any
// free port).  Throws StartupError with one line naming the text and the fault.
KARVEN_HOST_EXPORT boost::asio::ip::tcp::endpoint parse_listen_address(const std::string &text, const char *what);

// "127.0.0.1:2323", "[::1]:2323": as the logs and the start-up line write it.
std::string endpoint_text(const boost::asio::ip::tcp::endpoint &ep);
// The address of endpoint_text alone ("127.0.0.1", "[::1]"): what the
// limits per address count by.
std::string address_text(const boost::asio::ip::address &address);

// The reverse proxies of web_trusted_proxies: addresses and networks
// ("10.0.0.0/8"), as the settings checked them.  An IPv4 address mapped
// into IPv6 counts as the IPv4 one.
class TrustedProxies {
public:
    TrustedProxies() = default;
    explicit TrustedProxies(const std::vector<std::string> &networks);
    bool empty() const { return networks_.empty(); }
    bool trusts(const boost::asio::ip::address &address) const;

private:
    struct Network {
        boost::asio::ip::address address;
        int prefix;
    };
    std::vector<Network> networks_;
};

// Who is calling through the connection from `peer`.  A peer that is no
// trusted proxy is the caller, whatever it claims.  A trusted one's
// X-Forwarded-For (the values of every such header, in order, joined by
// commas) is read from the right, where each proxy appended the address it
// saw: the first address that is no trusted proxy is the caller; an entry
// that is no address ends the walk at the hop that wrote it; when every
// entry is a trusted proxy, the leftmost is the caller.
boost::asio::ip::address caller_address(const boost::asio::ip::address &peer, std::string_view forwarded_for,
                                        const TrustedProxies &trusted);

}  // namespace karven::host::transports
