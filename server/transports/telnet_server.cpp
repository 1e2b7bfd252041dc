#include "server/transports/telnet_server.h"

#include <boost/asio/socket_base.hpp>

#include <new>

#include "module_api/services.h"
#include "server/common/host_messages.h"
#include "server/engine/engine.h"
#include "server/transports/asio_loop.h"
#include "server/transports/telnet_connection.h"

namespace karven::host::transports {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {
// A kernel send buffer of its own size per caller: a slow reader backs up
// into the channel's queue, where the host sees it (btuoba) and paced
// output really paces, instead of into megabytes the kernel would grant.
constexpr int socket_send_buffer = 32 * 1024;
}  // namespace

template class ListeningServer<TelnetConnection>;

TelnetServer::TelnetServer(EngineLoop &loop, const std::string &address)
    : ListeningServer(loop.io(), "telnet", address), loop_(loop)
{
}

void TelnetServer::start()
{
    listener_.set_busy_answer([] {
        // The host's texts end lines with a bare CR, as the terminal decoder takes them.
        std::string wire;
        for (char c : host_text(-1, hostmsg::all_lines_busy)) {
            wire += c;
            if (c == '\r') wire += '\n';
        }
        return wire;
    });
    listener_.start([this](asio::ip::tcp::socket socket) { take(std::move(socket)); });
}

TelnetServer::~TelnetServer()
{
    stop();
}

void TelnetServer::take(asio::ip::tcp::socket socket)
{
    error_code opt;
    socket.set_option(asio::socket_base::send_buffer_size(socket_send_buffer), opt);
    std::shared_ptr<TelnetConnection> conn;
    try {
        conn = std::make_shared<TelnetConnection>(std::move(socket), loop_);
    } catch (const std::bad_alloc &) {
        gprintf("telnet: no memory for a new caller; line closed\n");
    }
    if (conn) {
        connections_.add(conn);
        conn->start();
    }
}

}  // namespace karven::host::transports
