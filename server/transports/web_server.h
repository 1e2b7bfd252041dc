// The web endpoint: one HTTP/1.1 port (Boost.Beast) on the main loop.
// GET / and the other files of web/ (built into the host) are served as
// pages; GET /ws upgrades to a WebSocket whose subprotocol decides what it
// carries, and is echoed in the answer:
//   karven.term  a terminal session like telnet: binary frames carry the
//                terminal's bytes both ways; a text frame
//                {"type":"size","cols":C,"rows":R} reports the window size
//                (on connect and on every resize).
//   karven.cs    the graphical-client protocol (docs/client-protocol.md).
// A browser page from another origin than the endpoint's own (its listening
// address, never the request's Host, which a page on a name rebound to this
// machine controls) is refused unless web_allowed_origins names it.  Requests
// and frames are bounded in size (a request too large is answered 414, 431 or
// 413); a connection that sends no request in time, or none soon after an
// answer, is closed.  At most web_connections are open,
// web_connections_per_address of them from one address (a trusted proxy is
// held to the ceiling only, and from his request on each caller behind it
// to the limit of his own address); a caller beyond that is answered 503 and
// closed.
// Behind a reverse proxy of web_trusted_proxies, the caller is the address
// its X-Forwarded-For names (caller_address in address.h).  With
// web_tls_certificate and web_tls_key the endpoint speaks https and wss only
// (web_stream.h, tls_certificate.h): the handshake has its own deadline, and
// plain http is answered 400.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <string>
#include <vector>

#include "server/common/settings.h"
#include "server/transports/address.h"
#include "server/transports/listener.h"

namespace karven::host::transports {

class EngineLoop;
class WebConnection;
struct WebEndpoint;

extern template class ListeningServer<WebConnection>;

class WebServer : public ListeningServer<WebConnection> {
public:
    // Binds and listens on settings.web; throws StartupError naming the
    // address and the reason when it cannot.
    WebServer(EngineLoop &loop, const HostSettings &settings);
    ~WebServer();

    void start();
    // SIGHUP: an https endpoint reads its certificate and key again (the
    // log says whether they were taken); false for a plain one.
    bool reload_certificate();

private:
    EngineLoop &loop_;
    std::shared_ptr<WebEndpoint> endpoint_;
};

// The origins of the endpoint's own pages, http and https: `configured` is
// the listening address as the settings give it (HOST:PORT), `bound` the
// address and port it got.  The host named there and the bound address;
// for a loopback address localhost, 127.0.0.1 and [::1] too; for the
// unspecified address (0.0.0.0, ::) the machine's own addresses.
std::vector<std::string> web_own_origins(const std::string &configured, const boost::asio::ip::tcp::endpoint &bound);

// The origin check of /ws: `origin` is the request's Origin ("" for none),
// `own` the endpoint's own origins, `allowed` web_allowed_origins.  True
// when a browser page from there may connect.
bool web_origin_allowed(const std::string &origin, const std::vector<std::string> &own,
                        const std::vector<std::string> &allowed);

}  // namespace karven::host::transports
