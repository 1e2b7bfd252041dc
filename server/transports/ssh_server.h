// Terminal users over SSH (libssh), driven from the one main loop: every
// libssh session is non-blocking, and the loop wakes it when its socket is
// readable (or writable while libssh holds output).  Key exchange,
// authentication and the session's requests go in steps; nothing waits.
//
// The SSH user name is the User-ID and the password is checked by the logon
// dialogue (client_logon: the same hash store, back-off, suspension rule,
// take-over and log as telnet); then a shell channel is a terminal session
// like telnet's, in UTF-8, with the pty size and window changes as the
// terminal size.  Other channel types and requests (exec, subsystem, port
// forwarding, agent, X11) are refused with a message.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <filesystem>
#include <map>
#include <string>

#include "server/common/export.h"
#include "server/common/settings.h"
#include "server/transports/listener.h"

struct ssh_bind_struct;

namespace karven::host::transports {

class EngineLoop;
class SshConnection;

// The server's ed25519 host key in the data folder (mode 0600), made when
// it is missing.  Throws StartupError naming the file and the reason.
KARVEN_HOST_EXPORT std::filesystem::path ensure_host_key(const std::filesystem::path &data_dir);

extern template class ListeningServer<SshConnection>;

class SshServer : public ListeningServer<SshConnection> {
public:
    // Binds and listens on settings.ssh; throws StartupError naming the
    // address and the reason.  Callers wait in the kernel's backlog until
    // start().
    SshServer(EngineLoop &loop, const HostSettings &settings);
    ~SshServer();

    // Loads the host key of data_dir() (made when missing) and begins
    // accepting.  Throws StartupError.
    void start();

    // Connections that have not authenticated yet, in all and by address
    // (address_text): the bounds count them.
    void count_unauthenticated(const std::string &address, int change);

private:
    void take(boost::asio::ip::tcp::socket socket);
    // Whether a connection from `address` may start, the refusal logged.
    bool admits(const std::string &address);

    int unauthenticated_ = 0;
    std::map<std::string, int> unauthenticated_from_;

    EngineLoop &loop_;
    const HostSettings &settings_;
    ssh_bind_struct *bind_ = nullptr;
};

}  // namespace karven::host::transports
