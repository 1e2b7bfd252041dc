// The telnet listener: accepts callers and gives each a TelnetConnection.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <string>
#include <vector>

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
    // Stops accepting and closes every connection at once (shutdown).
    void stop();
    // Stops accepting; connections finish what they are writing.
    void stop_accepting();
    // No connection is open any more (each has written its last bytes).
    bool all_closed();

private:
    void accept();

    EngineLoop &loop_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_timer_;
    std::vector<std::weak_ptr<TelnetConnection>> connections_;
    bool stopped_ = false;
};

}  // namespace karven::host::net
