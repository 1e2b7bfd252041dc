/*
 * Owns a listening TCP port and hands each accepted socket to a callback, with one asynchronous
 * accept pending at a time. The constructor binds and listens, start() stores the callback and
 * arms the first accept, and each completion arms the next. When descriptors run out, a spare one
 * is given up so that a waiting caller can be accepted, answered and closed; other failures wait
 * on a timer.
 */
#include "server/transports/listener.h"

#include <boost/asio/socket_base.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "module_api/services.h"
#include "server/common/common.h"
#include "server/transports/address.h"

namespace karven::host::transports {

namespace asio = boost::asio;
using boost::system::error_code;

Listener::Listener(asio::io_context &io, const char *name, const std::string &address)
    : name_(name), acceptor_(io), retry_timer_(io)
{
    auto endpoint = parse_listen_address(address, name);
    error_code ec;
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw StartupError(std::string(name) + " address " + address + ": cannot listen (" + ec.message() + ")");
    // A refusal's accept must never wait: only the asynchronous one does.
    acceptor_.non_blocking(true, ec);
    // Holds a descriptor slot and is never read.
    reserve_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

Listener::~Listener()
{
    close();
    if (reserve_fd_ >= 0) ::close(reserve_fd_);
}

void Listener::start(OnAccept on_accept)
{
    on_accept_ = std::move(on_accept);
    accept();
}

void Listener::close()
{
    // Set first, so that handlers already queued for the accept or the timer do nothing.
    closed_ = true;
    error_code ec;
    acceptor_.close(ec);
    retry_timer_.cancel();
}

// With port 0 this gives the port the kernel chose; on an error it is a default endpoint.
asio::ip::tcp::endpoint Listener::local_endpoint() const
{
    error_code ec;
    return acceptor_.local_endpoint(ec);
}

void Listener::print_listening() const
{
    std::printf("%s: listening on %s\n", name_, endpoint_text(local_endpoint()).c_str());
}

void answer_busy_and_close(asio::ip::tcp::socket &socket, const std::string &answer)
{
    error_code ec;
    // Non-blocking, so a full send buffer fails the write instead of stalling the loop; what was
    // not taken is dropped.
    socket.non_blocking(true, ec);
    if (!ec) socket.write_some(asio::buffer(answer), ec);
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    socket.close(ec);
}

// The order matters: closing the reserve frees one slot, the accept uses it, and the caller's
// socket is closed before the reserve is opened again. If reopening fails, the next call returns
// false at once.
bool Listener::refuse_with_reserve()
{
    if (reserve_fd_ < 0) return false;
    ::close(reserve_fd_);
    reserve_fd_ = -1;
    asio::ip::tcp::socket socket(acceptor_.get_executor());
    error_code ec;
    acceptor_.accept(socket, ec);
    if (!ec) {
        if (!out_of_descriptors_) gprintf("%s: out of file descriptors; callers are answered busy and closed\n", name_);
        out_of_descriptors_ = true;
        answer_busy_and_close(socket, busy_answer_ ? busy_answer_() : std::string("busy\r\n"));
    }
    reserve_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return !ec;
}

void Listener::accept()
{
    acceptor_.async_accept([this](const error_code &ec, asio::ip::tcp::socket socket) {
        // After close() the pending accept ends as aborted: not a fault.
        if (closed_) return;
        // False from the refusal falls through to the logged retry below.
        if ((ec == asio::error::no_descriptors || ec.value() == ENFILE) && refuse_with_reserve()) {
            accept();
            return;
        }
        if (ec) {
            gprintf("%s: accept failed: %s\n", name_, ec.message().c_str());
            // No accept is pending during this second; retrying at once could fail in a tight
            // loop.
            retry_timer_.expires_after(std::chrono::seconds(1));
            retry_timer_.async_wait([this](const error_code &e) {
                if (!e && !closed_) accept();
            });
            return;
        }
        // Lets the next shortage be logged again.
        out_of_descriptors_ = false;
        // Armed before the callback runs, so an exception from it does not end accepting.
        accept();
        error_code opt;
        socket.set_option(asio::ip::tcp::no_delay(true), opt);
        on_accept_(std::move(socket));
    });
}

}  // namespace karven::host::transports
