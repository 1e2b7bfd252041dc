/*
 * Reads and prints network addresses, and works out which address a proxied request came from.
 * parse_listen_address turns a HOST:PORT setting into an endpoint, and the text functions write
 * addresses in the same form. caller_address starts at the connection's peer and walks the
 * forwarded list backwards while TrustedProxies accepts the address reached. IPv4 addresses mapped
 * into IPv6 become plain IPv4 before comparison, so both forms match the same network.
 */
#include "server/transports/address.h"

#include <boost/asio/io_context.hpp>

#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>

#include <algorithm>
#include <charconv>
#include <optional>

#include "server/common/common.h"

namespace karven::host::transports {

namespace asio = boost::asio;

asio::ip::tcp::endpoint parse_listen_address(const std::string &text, const char *what)
{
    auto fail = [&](const std::string &why) {
        return StartupError(std::string(what) + " address \"" + text + "\": " + why + " (expected HOST:PORT)");
    };
    // The last colon is the one before the port: "[::1]:80" splits into "[::1]" and "80", and the
    // brackets are then removed.
    auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) throw fail("no host or port");
    std::string host = text.substr(0, colon);
    std::string port_text = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    unsigned port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // from_chars stops at the first character that is no digit without an error, so `end` must
    // reach the end of the text: "80x" is refused. Port 0 passes.
    if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535)
        throw fail("the port is not a number from 0 to 65535");

    boost::system::error_code err;
    auto addr = asio::ip::make_address(host, err);
    if (!err) return {addr, static_cast<unsigned short>(port)};
    // A name: take its first address.
    asio::io_context io;
    // This lookup blocks until it is answered, and the io_context need not be run for it.
    asio::ip::tcp::resolver resolver(io);
    auto results = resolver.resolve(host, port_text, err);
    if (err || results.empty()) throw fail("unknown host (" + err.message() + ")");
    return results.begin()->endpoint();
}

// The brackets set the colons of an IPv6 address apart from the one before a port.
std::string address_text(const asio::ip::address &address)
{
    return address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
}

std::string endpoint_text(const asio::ip::tcp::endpoint &ep)
{
    return address_text(ep.address()) + ":" + std::to_string(ep.port());
}

namespace {

asio::ip::address unmapped(const asio::ip::address &a)
{
    if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    return a;
}

// An X-Forwarded-For entry: an address, "[v6]", or either with a port
// ("192.0.2.1:4711", "[2001:db8::1]:4711"), as some proxies write them.
std::optional<asio::ip::address> forwarded_entry(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    std::string host(text);
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string::npos) return std::nullopt;
        host = host.substr(1, close - 1);
    } else if (std::count(host.begin(), host.end(), ':') == 1) {
        // A single colon must stand before a port, as an IPv6 address has at least two; with more
        // the text is left whole.
        host.erase(host.find(':'));
    }
    boost::system::error_code ec;
    // Does no name lookup, so an entry such as "unknown" gives nullopt.
    const asio::ip::address a = asio::ip::make_address(host, ec);
    if (ec) return std::nullopt;
    return unmapped(a);
}

}  // namespace

TrustedProxies::TrustedProxies(const std::vector<std::string> &networks)
{
    for (const std::string &n : networks) {
        const std::size_t slash = n.find('/');
        boost::system::error_code ec;
        // Without a slash, substr takes the whole text and the prefix stays at full length: a
        // network of one address.
        const asio::ip::address a = unmapped(asio::ip::make_address(n.substr(0, slash), ec));
        if (ec) throw StartupError("web_trusted_proxies: \"" + n + "\" is not an address or a network");
        // Chosen after unmapping, so a mapped IPv4 address takes a prefix from 0 to 32.
        const int whole = a.is_v4() ? 32 : 128;
        int prefix = whole;
        if (slash != std::string::npos) {
            auto [end, err] = std::from_chars(n.data() + slash + 1, n.data() + n.size(), prefix);
            if (err != std::errc{} || end != n.data() + n.size() || prefix < 0 || prefix > whole)
                throw StartupError("web_trusted_proxies: \"" + n + "\" has no prefix length from 0 to " +
                                   std::to_string(whole));
        }
        networks_.push_back({a, prefix});
    }
}

bool TrustedProxies::trusts(const asio::ip::address &given) const
{
    const asio::ip::address a = unmapped(given);
    for (const Network &n : networks_) {
        const auto prefix = static_cast<unsigned short>(n.prefix);
        if (a.is_v4() && n.address.is_v4()) {
            if (asio::ip::make_network_v4(a.to_v4(), prefix).canonical() ==
                asio::ip::make_network_v4(n.address.to_v4(), prefix).canonical())
                return true;
        } else if (a.is_v6() && n.address.is_v6()) {
            if (asio::ip::make_network_v6(a.to_v6(), prefix).canonical() ==
                asio::ip::make_network_v6(n.address.to_v6(), prefix).canonical())
                return true;
        }
    }
    return false;
}

asio::ip::address caller_address(const asio::ip::address &peer, std::string_view forwarded_for,
                                 const TrustedProxies &trusted)
{
    asio::ip::address caller = unmapped(peer);
    // The header of an untrusted peer is ignored, since a client can write anything into it.
    if (!trusted.trusts(caller)) return caller;
    // From the right: each entry was written by the hop in `caller`, which
    // is trusted here, so its word is believed.
    while (!forwarded_for.empty()) {
        const std::size_t comma = forwarded_for.rfind(',');
        const std::string_view entry =
            comma == std::string_view::npos ? forwarded_for : forwarded_for.substr(comma + 1);
        forwarded_for = comma == std::string_view::npos ? std::string_view() : forwarded_for.substr(0, comma);
        const std::optional<asio::ip::address> named = forwarded_entry(entry);
        // An unreadable entry ends the walk at the last address known.
        if (!named) return caller;
        caller = *named;
        if (!trusted.trusts(caller)) return caller;
    }
    // Reached when each hop was trusted: the result is the leftmost entry, or the peer if the
    // header was empty.
    return caller;
}

}  // namespace karven::host::transports
