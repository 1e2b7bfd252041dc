// The web endpoint: one HTTP/1.1 port (Boost.Beast) on the main loop.
// GET / and the other files of web/ (built into the host) are served as
// pages; GET /ws upgrades to a WebSocket whose subprotocol decides what it
// carries, and is echoed in the answer:
//   karven.term  a terminal session like telnet: binary frames carry the
//                terminal's bytes both ways; a text frame
//                {"type":"size","cols":C,"rows":R} reports the window size
//                (on connect and on every resize).
//   karven.cs    the graphical-client protocol (docs/client-protocol.md).
// A browser page from another origin than the endpoint's own is refused
// unless web_allowed_origins names it.  Requests and frames are bounded in
// size; a connection that sends no request in time is closed.  Behind a
// reverse proxy of web_trusted_proxies, the caller is the address its
// X-Forwarded-For names (caller_address in address.h).
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <string>
#include <vector>

#include "server/common/settings.h"
#include "server/transports/address.h"
#include "server/transports/listener.h"

namespace karven::host::net {

class EngineLoop;
class WebConnection;

extern template class ListeningServer<WebConnection>;

class WebServer : public ListeningServer<WebConnection> {
public:
    // Binds and listens on settings.web; throws StartupError naming the
    // address and the reason when it cannot.
    WebServer(EngineLoop &loop, const HostSettings &settings);
    ~WebServer();

    void start();

private:
    EngineLoop &loop_;
    std::vector<std::string> allowed_origins_;
    TrustedProxies trusted_proxies_;
};

// The origin check of /ws: `origin` is the request's Origin ("" for none),
// `host` its Host.  True when a browser page from there may connect.
bool web_origin_allowed(const std::string &origin, const std::string &host, const std::vector<std::string> &allowed);

}  // namespace karven::host::net
