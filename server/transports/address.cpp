#include "server/transports/address.h"

#include <boost/asio/io_context.hpp>

#include <charconv>

#include "server/common/common.h"

namespace karven::host::net {

namespace asio = boost::asio;

asio::ip::tcp::endpoint parse_listen_address(const std::string &text, const char *what)
{
    auto fail = [&](const std::string &why) {
        return StartupError(std::string(what) + " address \"" + text + "\": " + why + " (expected HOST:PORT)");
    };
    auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) throw fail("no host or port");
    std::string host = text.substr(0, colon);
    std::string port_text = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    unsigned port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535)
        throw fail("the port is not a number from 0 to 65535");

    boost::system::error_code err;
    auto addr = asio::ip::make_address(host, err);
    if (!err) return {addr, static_cast<unsigned short>(port)};
    // A name: take its first address.
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    auto results = resolver.resolve(host, port_text, err);
    if (err || results.empty()) throw fail("unknown host (" + err.message() + ")");
    return results.begin()->endpoint();
}

std::string endpoint_text(const asio::ip::tcp::endpoint &ep)
{
    std::string addr = ep.address().to_string();
    if (ep.address().is_v6()) addr = "[" + addr + "]";
    return addr + ":" + std::to_string(ep.port());
}

}  // namespace karven::host::net
