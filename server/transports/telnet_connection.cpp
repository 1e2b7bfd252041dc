#include "server/transports/telnet_connection.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <exception>

#include "module_api/services.h"
#include "server/transports/address.h"
#include "server/engine/refusal_log.h"
#include "server/transports/asio_loop.h"

namespace karven::host::transports {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

constexpr std::size_t output_pull = 64 * 1024;
constexpr std::size_t idle_write_buffer = 512;
constexpr auto close_grace = std::chrono::seconds(5);

}  // namespace

TelnetConnection::TelnetConnection(asio::ip::tcp::socket socket, EngineLoop &loop)
    : socket_(std::move(socket)), loop_(loop), session_(true, output_pull), close_timer_(loop.io())
{
    error_code ec;
    auto ep = socket_.remote_endpoint(ec);
    peer_ = ec ? std::string("unknown") : endpoint_text(ep);
    // write_out sends what fits at once and never waits on the socket.
    socket_.non_blocking(true, ec);
}

TelnetConnection::~TelnetConnection() = default;

template <class Fn>
void TelnetConnection::guarded(Fn &&fn)
{
    loop_.guarded(fn, [this](const char *what) { lose(what); });
}

template <class Fn>
void TelnetConnection::guarded_in_round(Fn &&fn)
{
    loop_.guarded_unsettled(fn, [this](const char *what) { lose(what); });
}

void TelnetConnection::lose(const char *what)
{
    gprintf("telnet %s: %s; line closed\n", peer_.c_str(), what);
    lost();
}

void TelnetConnection::start()
{
    guarded([&] {
        session_.negotiate();
        if (session_.attach(shared_from_this()) < 0) {
            error_code ec;
            const auto ep = socket_.remote_endpoint(ec);
            log_refusal("telnet: all lines busy", ec ? peer_ : address_text(ep.address()),
                        "telnet " + peer_ + ": all lines busy");
            closing_ = true;
            write_out();
            if (!writing_) finish();
            return;
        }
        read_more();
        write_out();
    });
}

void TelnetConnection::abort()
{
    session_.detach();
    dead_ = true;
    close_timer_.cancel();
    error_code ec;
    socket_.close(ec);
}

// ---- input -----------------------------------------------------------------------

void TelnetConnection::read_more()
{
    if (reading_ || dead_ || closing_) return;
    reading_ = true;
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(read_buf_), [self](const error_code &ec, std::size_t n) {
        self->guarded([&] { self->on_read(ec, n); });
    });
}

void TelnetConnection::on_read(const error_code &ec, std::size_t n)
{
    reading_ = false;
    if (dead_) return;
    if (ec) {
        lost();
        return;
    }
    if (closing_) return;
    if (!session_.receive(read_buf_.data(), n)) {
        gprintf("telnet %s: protocol error; line closed\n", peer_.c_str());
        lost();
        return;
    }
    process_input();
    write_out();
}

void TelnetConnection::process_input()
{
    input_scheduled_ = false;
    if (dead_ || closing_ || session_.chan() < 0) return;
    switch (session_.take_input()) {
    case terminal::TerminalSession::Next::next_turn:
        schedule_input();
        return;
    case terminal::TerminalSession::Next::after_write:
        return;  // on_write takes input again
    case terminal::TerminalSession::Next::read:
        if (!dead_ && !closing_ && session_.may_read()) read_more();
        return;
    }
}

void TelnetConnection::schedule_input()
{
    if (input_scheduled_) return;
    input_scheduled_ = true;
    auto self = shared_from_this();
    asio::post(loop_.io(), [self] { self->guarded([&] { self->process_input(); }); });
}

void TelnetConnection::set_echo(EchoMode mode, char mask, int max_len)
{
    session_.set_echo(mode, mask, max_len);
}

bool TelnetConnection::set_charset(Charset charset)
{
    session_.set_charset(charset);
    return true;
}

void TelnetConnection::set_raw_keys(bool on)
{
    session_.set_raw_keys(on);
    if (session_.input_waiting()) schedule_input();
}

void TelnetConnection::discard_partial_input()
{
    session_.discard_partial_input();
    write_out();
}

// ---- output ----------------------------------------------------------------------

void TelnetConnection::pump_output()
{
    if (dead_) return;
    if (!writing_) session_.pull_output();
    write_out();
}

void TelnetConnection::write_out()
{
    std::string &out = session_.output();
    if (writing_ || dead_ || in_round_ || out.empty()) return;
    after_send(send_some(socket_.native_handle(), out));
}

// A round's write is made with the others at its end (send_round.h).
void TelnetConnection::output_ready()
{
    if (dead_) return;
    guarded_in_round([&] {
        if (!writing_) session_.pull_output();
        SendRound *round = loop_.send_round();
        if (!round || writing_ || in_round_ || session_.output().empty()) {
            write_out();
            return;
        }
        in_round_ = true;
        round->add(std::shared_ptr<SendRound::Writer>(shared_from_this(), static_cast<SendRound::Writer *>(this)));
    });
}

int TelnetConnection::round_socket()
{
    return socket_.native_handle();
}

std::string_view TelnetConnection::round_bytes()
{
    return dead_ ? std::string_view() : std::string_view(session_.output());
}

void TelnetConnection::round_sent(long result)
{
    in_round_ = false;
    if (dead_) return;
    guarded_in_round([&] {
        after_send(result);
        // The round's pulls stop once out_high bytes wait for its send (a
        // paced list queues slice after slice within one round): what the
        // engine still holds goes on now, as after a completed write.
        if (!writing_ && !closing_ && queued_output(session_.chan()) > 0) pump_output();
    });
}

void TelnetConnection::after_send(long result)
{
    // A reader who keeps up has room in his socket's buffer: the bytes go
    // there at once, one system call and no turn of the loop for the
    // write's completion.  What does not fit waits for the socket.
    std::string &out = session_.output();
    if (result < 0) {
        // Not from inside the engine call that may have led here.
        out.clear();
        dead_soon();
        return;
    }
    const auto sent = static_cast<std::size_t>(result);
    if (sent == out.size()) {
        if (out.capacity() > idle_write_buffer)
            std::string().swap(out);
        else
            out.clear();
        written();
        return;
    }
    writing_ = true;
    inflight_.assign(out, sent);
    out.clear();
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(inflight_),
                      [self](const error_code &ec, std::size_t) { self->guarded([&] { self->on_write(ec); }); });
}

// Everything written at once: what a completed write lets go on, on a later
// turn (this may run inside the engine's own call).
void TelnetConnection::written()
{
    if (closing_) {
        finish();
        return;
    }
    // As after a completed write: held input goes on, and reading starts
    // again if a backlog had stopped it.
    if (!reading_) schedule_input();
}

void TelnetConnection::dead_soon()
{
    auto self = shared_from_this();
    asio::post(loop_.io(), [self] { self->guarded([&] { self->lost(); }); });
}

void TelnetConnection::on_write(const error_code &ec)
{
    writing_ = false;
    // The buffer of a burst (a long list) is not kept by a caller who then
    // sits idle; the next write swaps this one in as the encoder's.
    if (inflight_.capacity() > idle_write_buffer)
        std::string().swap(inflight_);
    else
        inflight_.clear();
    if (dead_) return;
    if (ec) {
        lost();
        return;
    }
    if (closing_) {
        if (session_.output().empty())
            finish();
        else
            write_out();
        return;
    }
    pump_output();
    if (!input_scheduled_ && !reading_) process_input();
}

// ---- the end of a connection -------------------------------------------------------

void TelnetConnection::close()
{
    if (dead_ || closing_) return;
    // The engine keeps the channel's queue until this returns: what it still
    // holds is the goodbye, so it goes out before the line is closed.
    session_.pull_all();
    session_.detach();
    closing_ = true;
    write_out();
    // A goodbye that waits for the round's send is flushed by it.
    if (!writing_ && !in_round_) {
        finish();
        return;
    }
    // A caller who does not read is not waited for long.
    auto self = shared_from_this();
    close_timer_.expires_after(close_grace);
    close_timer_.async_wait([self](const error_code &e) {
        if (!e) self->finish();
    });
}

void TelnetConnection::lost()
{
    if (dead_) return;
    const int chan = session_.detach();
    finish();
    if (chan >= 0 && !closing_) connection_lost(chan);
}

void TelnetConnection::finish()
{
    if (dead_) return;
    dead_ = true;
    close_timer_.cancel();
    error_code ec;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    socket_.close(ec);
}

}  // namespace karven::host::transports
