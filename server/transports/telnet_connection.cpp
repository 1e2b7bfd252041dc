#include "server/transports/telnet_connection.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <exception>

#include "module_api/services.h"
#include "server/transports/address.h"
#include "server/transports/asio_loop.h"
#include "server/terminal/typed_input.h"
#include "server/common/host_messages.h"

namespace karven::host::net {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// Echo and negotiation replies are not read off the engine's bounded queue:
// while this much waits for a caller who does not read, his input waits too.
constexpr std::size_t out_high = 32 * 1024;
constexpr std::size_t output_pull = 64 * 1024;
constexpr std::size_t idle_write_buffer = 512;
constexpr auto close_grace = std::chrono::seconds(5);
// Lines a caller may have handled in one turn.  Under a chat flood each
// turn's lines go out to every reader in the same write, and the send
// system calls are most of the host's time: at 500 users on a channel one
// line per turn delivered 5,600 lines/s, this 12,900.
constexpr int lines_per_turn = 16;

}  // namespace

TelnetConnection::TelnetConnection(asio::ip::tcp::socket socket, EngineLoop &loop)
    : socket_(std::move(socket)), loop_(loop), close_timer_(loop.io())
{
    error_code ec;
    auto ep = socket_.remote_endpoint(ec);
    peer_ = ec ? std::string("unknown") : endpoint_text(ep);
}

TelnetConnection::~TelnetConnection() = default;

template <class Fn>
void TelnetConnection::guarded(Fn &&fn)
{
    loop_.guarded(fn, [this](const char *what) {
        gprintf("telnet %s: %s; line closed\n", peer_.c_str(), what);
        lost();
    });
}

void TelnetConnection::start()
{
    guarded([&] {
        decoder_.negotiate();
        chan_ = attach_channel(shared_from_this());
        if (chan_ < 0) {
            gprintf("telnet %s: all lines busy\n", peer_.c_str());
            decoder_.write_text(host_text(-1, hostmsg::all_lines_busy));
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
    chan_ = -1;
    dead_ = true;
    close_timer_.cancel();
    error_code ec;
    socket_.close(ec);
}

// ---- input -----------------------------------------------------------------------

void TelnetConnection::report_terminal()
{
    if (!decoder_.take_terminal_change() || chan_ < 0) return;
    const TerminalInfo &t = decoder_.terminal();
    set_terminal(chan_, t.width, t.height, t.type);
}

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
    if (!decoder_.receive(read_buf_.data(), n)) {
        gprintf("telnet %s: protocol error; line closed\n", peer_.c_str());
        lost();
        return;
    }
    report_terminal();
    process_input();
    write_out();
}

// A caller who does not read what he asked for is not served more: his
// lines wait while his output queue is more than half full.  Together with
// a few lines per turn this is what slows a pasted flood; the engine
// throttles the lines it is given on top of that.
bool TelnetConnection::may_deliver_line()
{
    return queued_output(chan_) <= static_cast<std::size_t>(std::max(btuoba(chan_), 0));
}

// Feeds the editor and hands on the lines it completes, a few per turn; the
// rest waits for the loop's next turn, so every caller gets his turn.
void TelnetConnection::process_input()
{
    input_scheduled_ = false;
    if (dead_ || closing_ || chan_ < 0) return;
    if (!line_held_ && hand_raw_keys(decoder_, chan_)) {
        if (dead_ || closing_) return;
        if (decoder_.output().size() <= out_high) read_more();
        return;
    }
    // The screen pause counts the rows shown since the user's last line: with
    // it on, lines typed ahead go one a turn, so each line's output has its
    // turn to be shown before the next line starts a new page.
    const int turn_lines = screen_pause_on(chan_) ? 1 : lines_per_turn;
    for (int turn = 0; turn < turn_lines && round_has_room(); ++turn) {
        if (!line_held_ && decoder_.next_line(held_line_, out_high)) line_held_ = true;
        if (!line_held_) break;
        if (!may_deliver_line()) return;  // resumed when a write completes
        line_held_ = false;
        std::string line = std::move(held_line_);
        held_line_.clear();
        line_received(chan_, std::move(line));
        if (dead_ || closing_) return;
        // A line that opened a form: what follows are its keys.
        if (decoder_.raw_keys()) break;
    }
    if (decoder_.input_pending() || line_held_) {
        schedule_input();
        return;
    }
    // An output backlog (a caller who sends but does not read, negotiation
    // replies included) stops reading; the write that drains it resumes.
    if (decoder_.input_pending() || decoder_.output().size() > out_high) return;
    read_more();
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
    decoder_.set_echo(mode, mask, max_len);
}

bool TelnetConnection::set_charset(Charset charset)
{
    decoder_.set_charset(charset);
    return true;
}

void TelnetConnection::set_raw_keys(bool on)
{
    decoder_.set_raw_keys(on);
    // Keys typed after the form's last one are lines again, or keys.
    if (decoder_.input_pending()) schedule_input();
}

void TelnetConnection::discard_partial_input()
{
    decoder_.discard_partial_input();
    write_out();
}

// ---- output ----------------------------------------------------------------------

void TelnetConnection::output_ready()
{
    // Called from inside the engine: take the output on the next turn, not
    // while the engine is in the middle of queuing it.
    if (pump_scheduled_ || dead_) return;
    pump_scheduled_ = true;
    auto self = shared_from_this();
    asio::post(loop_.io(), [self] { self->guarded([&] { self->pump_output(); }); });
}

void TelnetConnection::pump_output()
{
    pump_scheduled_ = false;
    if (dead_) return;
    if (!writing_ && chan_ >= 0 && decoder_.output().size() < out_high) {
        pull_output(decoder_, chan_, output_pull);
    }
    write_out();
}

void TelnetConnection::write_out()
{
    std::string &out = decoder_.output();
    if (writing_ || dead_ || out.empty()) return;
    writing_ = true;
    inflight_.swap(out);
    out.clear();
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(inflight_),
                      [self](const error_code &ec, std::size_t) { self->guarded([&] { self->on_write(ec); }); });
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
        if (decoder_.output().empty())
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
    if (chan_ >= 0) {
        pull_output(decoder_, chan_, static_cast<std::size_t>(-1));
    }
    chan_ = -1;
    closing_ = true;
    write_out();
    if (!writing_) {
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
    int chan = chan_;
    chan_ = -1;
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

}  // namespace karven::host::net
