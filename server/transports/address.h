// "HOST:PORT" as the command line and host.toml give listening addresses.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <string>

namespace karven::host::net {

// Accepts "127.0.0.1:2323", "[::1]:2323", "localhost:2323" and port 0 (any
// free port).  Throws StartupError with one line naming the text and the fault.
boost::asio::ip::tcp::endpoint parse_listen_address(const std::string &text, const char *what);

// "127.0.0.1:2323", "[::1]:2323": as the logs and the start-up line write it.
std::string endpoint_text(const boost::asio::ip::tcp::endpoint &ep);

}  // namespace karven::host::net
