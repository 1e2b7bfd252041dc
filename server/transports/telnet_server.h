// The telnet listener: accepts callers and gives each a TelnetConnection.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <string>

#include "server/transports/listener.h"

namespace karven::host::transports {

class EngineLoop;
class TelnetConnection;

extern template class ListeningServer<TelnetConnection>;

class TelnetServer : public ListeningServer<TelnetConnection> {
public:
    // Binds and listens on `address` (HOST:PORT); throws StartupError naming
    // the address and the reason when it cannot.  Callers wait in the
    // kernel's backlog until start().
    TelnetServer(EngineLoop &loop, const std::string &address);
    ~TelnetServer();

    // Begins accepting callers (the engine runs by now).
    void start();

private:
    void take(boost::asio::ip::tcp::socket socket);

    EngineLoop &loop_;
};

}  // namespace karven::host::transports
