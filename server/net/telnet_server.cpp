/*
 * Binds the listening port in the constructor and, after start(), keeps one accept pending on the
 * loop, whose handler passes the new socket to a TelnetConnection and asks for the next. The
 * server holds its connections only through weak pointers; a connection lives as long as its own
 * pending reads, writes and timers share it. An expired entry therefore means a finished caller,
 * which is what all_closed() relies on.
 */
#include "server/net/telnet_server.h"

#include <boost/asio/socket_base.hpp>

#include <algorithm>
#include <new>

#include "host/services.h"
#include "server/common/common.h"
#include "server/net/address.h"
#include "server/net/engine_loop.h"
#include "server/net/telnet_connection.h"

namespace karven::host::net {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {
// A kernel send buffer of its own size per caller: a slow reader backs up
// into the channel's queue, where the host sees it (btuoba) and paced
// output really paces, instead of into megabytes the kernel would grant.
constexpr int socket_send_buffer = 32 * 1024;
}  // namespace

TelnetServer::TelnetServer(EngineLoop &loop, const std::string &address)
    : loop_(loop), acceptor_(loop.io()), retry_timer_(loop.io())
{
    // Each step runs only while ec is clear, so the message carries the first failure. Address
    // reuse has to be set before bind to have an effect on it.
    auto endpoint = parse_listen_address(address, "telnet");
    error_code ec;
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw StartupError("telnet address " + address + ": cannot listen (" + ec.message() + ")");
}

void TelnetServer::start()
{
    accept();
}

TelnetServer::~TelnetServer()
{
    stop();
}

asio::ip::tcp::endpoint TelnetServer::local_endpoint() const
{
    // A failed query gives a default endpoint instead of throwing.
    error_code ec;
    return acceptor_.local_endpoint(ec);
}

void TelnetServer::stop()
{
    if (stopped_) return;
    // Set before the close: the cancelled accept still runs its handler later, and this flag makes
    // it return without accepting again.
    stopped_ = true;
    error_code ec;
    acceptor_.close(ec);
    retry_timer_.cancel();
    for (auto &weak : connections_)
        if (auto conn = weak.lock()) conn->abort();
    connections_.clear();
}

void TelnetServer::stop_accepting()
{
    error_code ec;
    acceptor_.close(ec);
    retry_timer_.cancel();
}

bool TelnetServer::all_closed()
{
    // Prunes first, so the answer counts only connections that some handler or caller still holds.
    std::erase_if(connections_, [](const auto &w) { return w.expired(); });
    return connections_.empty();
}

void TelnetServer::accept()
{
    acceptor_.async_accept([this](const error_code &ec, asio::ip::tcp::socket socket) {
        if (stopped_) return;
        if (ec) {
            // Out of descriptors and the like: try again shortly rather than spin.
            gprintf("telnet: accept failed: %s\n", ec.message().c_str());
            retry_timer_.expires_after(std::chrono::seconds(1));
            retry_timer_.async_wait([this](const error_code &e) {
                if (!e && !stopped_) accept();
            });
            return;
        }
        // Errors from these options are ignored: a caller whose socket refuses one is still
        // served.
        error_code opt;
        socket.set_option(asio::ip::tcp::no_delay(true), opt);
        socket.set_option(asio::socket_base::send_buffer_size(socket_send_buffer), opt);
        // Swept on each accept, so the list does not grow with callers long gone.
        std::erase_if(connections_, [](const auto &w) { return w.expired(); });
        std::shared_ptr<TelnetConnection> conn;
        try {
            conn = std::make_shared<TelnetConnection>(std::move(socket), loop_);
        } catch (const std::bad_alloc &) {
            gprintf("telnet: no memory for a new caller; line closed\n");
        }
        if (conn) {
            // The local shared pointer keeps the connection alive through start(), whose reads and
            // writes then take shares of their own.
            connections_.push_back(conn);
            conn->start();
        }
        accept();
    });
}

}  // namespace karven::host::net
