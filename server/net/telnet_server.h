// The telnet listener: accepts callers and gives each a TelnetConnection.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <string>

#include "server/net/listener.h"

namespace karven::host::net {

class EngineLoop;
class TelnetConnection;

class TelnetServer {
public:
    // Binds and listens on `address` (HOST:PORT); throws StartupError naming
    // the address and the reason when it cannot.  Callers wait in the
    // kernel's backlog until start().
    TelnetServer(EngineLoop &loop, const std::string &address);
    ~TelnetServer();

    // Begins accepting callers (the engine runs by now).
    void start();

    boost::asio::ip::tcp::endpoint local_endpoint() const;
    void print_listening() const;
    // Stops accepting and closes every connection at once (shutdown).
    void stop();
    // Stops accepting; connections finish what they are writing.
    void stop_accepting();
    // No connection is open any more (each has written its last bytes).
    bool all_closed();

private:
    void take(boost::asio::ip::tcp::socket socket);

    EngineLoop &loop_;
    Listener listener_;
    ConnectionList<TelnetConnection> connections_;
    bool stopped_ = false;
};

}  // namespace karven::host::net
