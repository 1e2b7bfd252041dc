#include "server/net/telnet_connection.h"

#include <libtelnet.h>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <exception>

#include "host/services.h"
#include "server/net/address.h"
#include "server/net/engine_loop.h"
#include "server/common/host_messages.h"

namespace karven::host::net {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// We echo and suppress go-ahead; we want the window size and terminal type.
// libtelnet refuses every option that is not in this table.
const telnet_telopt_t telopts[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

// Bytes the telnet commands erase-character and erase-line become in the
// decoded input, so they act in order with the characters around them.
constexpr char erase_char_byte = 0x08;
constexpr char erase_line_byte = 0x15;  // also ^U, the usual line kill

// Echo and negotiation replies are not read off the engine's bounded queue:
// while this much waits for a caller who does not read, his input waits too.
constexpr std::size_t out_high = 32 * 1024;
constexpr std::size_t output_pull = 64 * 1024;
constexpr std::size_t tail_limit = 512;
constexpr auto close_grace = std::chrono::seconds(5);

}  // namespace

TelnetConnection::TelnetConnection(asio::ip::tcp::socket socket, EngineLoop &loop)
    : socket_(std::move(socket)), loop_(loop), close_timer_(loop.io())
{
    error_code ec;
    auto ep = socket_.remote_endpoint(ec);
    peer_ = ec ? std::string("unknown") : endpoint_text(ep);
    telnet_ = telnet_init(telopts, &TelnetConnection::telnet_event, 0, this);
}

TelnetConnection::~TelnetConnection()
{
    if (telnet_) telnet_free(telnet_);
}

template <class Fn>
void TelnetConnection::guarded(Fn &&fn)
{
    try {
        fn();
    } catch (const std::exception &e) {
        gprintf("telnet %s: %s; line closed\n", peer_.c_str(), e.what());
        lost();
    }
    loop_.settle();
}

void TelnetConnection::start()
{
    guarded([&] {
        if (!telnet_) throw std::runtime_error("no memory for the telnet state");
        telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
        telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
        telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_NAWS);
        telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
        chan_ = attach_channel(shared_from_this());
        if (chan_ < 0) {
            gprintf("telnet %s: all lines busy\n", peer_.c_str());
            add_output(host_text(-1, hostmsg::all_lines_busy));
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

void TelnetConnection::telnet_event(telnet_t *, telnet_event_t *event, void *self)
{
    static_cast<TelnetConnection *>(self)->on_telnet(*event);
}

void TelnetConnection::on_telnet(telnet_event_t &ev)
{
    switch (ev.type) {
    case TELNET_EV_DATA:
        input_.append(ev.data.buffer, ev.data.size);
        break;
    case TELNET_EV_SEND:
        out_.append(ev.data.buffer, ev.data.size);
        break;
    case TELNET_EV_DO:
        if (ev.neg.telopt == TELNET_TELOPT_ECHO) editor_.set_echoing(true);
        break;
    case TELNET_EV_DONT:
        if (ev.neg.telopt == TELNET_TELOPT_ECHO) editor_.set_echoing(false);
        break;
    case TELNET_EV_WILL:
        if (ev.neg.telopt == TELNET_TELOPT_TTYPE) telnet_ttype_send(telnet_);
        break;
    case TELNET_EV_TTYPE:
        if (ev.ttype.cmd == TELNET_TTYPE_IS && ev.ttype.name) {
            std::string type;
            for (const char *p = ev.ttype.name; *p && type.size() < 40; ++p)
                if (*p > 0x20 && *p < 0x7f) type += *p;
            terminal_type_ = type;
            report_terminal();
        }
        break;
    case TELNET_EV_SUBNEGOTIATION:
        if (ev.sub.telopt == TELNET_TELOPT_NAWS && ev.sub.size == 4) {
            auto b = reinterpret_cast<const unsigned char *>(ev.sub.buffer);
            int w = (b[0] << 8) | b[1], h = (b[2] << 8) | b[3];
            // 0 means "unknown" to the client; keep what we had.
            if (w > 0) width_ = std::min(w, 255);
            if (h > 0) height_ = std::min(h, 255);
            report_terminal();
        }
        break;
    case TELNET_EV_IAC:
        if (ev.iac.cmd == TELNET_EC) input_ += erase_char_byte;
        if (ev.iac.cmd == TELNET_EL) input_ += erase_line_byte;
        break;
    case TELNET_EV_ERROR:
        protocol_error_ = true;
        break;
    default:
        break;  // warnings, ZMP, environ and the like: nothing we asked for
    }
}

void TelnetConnection::report_terminal()
{
    if (chan_ >= 0) set_terminal(chan_, width_, height_, terminal_type_);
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
    telnet_recv(telnet_, read_buf_.data(), n);
    if (protocol_error_) {
        gprintf("telnet %s: protocol error; line closed\n", peer_.c_str());
        lost();
        return;
    }
    process_input();
    write_out();
}

// A caller who does not read what he asked for is not served more: his
// lines wait while his output queue is more than half full.  Together with
// one line per turn this is what slows a pasted flood; the engine throttles
// the lines it is given on top of that.
bool TelnetConnection::may_deliver_line()
{
    return queued_output(chan_) <= static_cast<std::size_t>(std::max(btuoba(chan_), 0));
}

// Feeds the editor until one line is complete and hands that line on; the
// rest waits for the loop's next turn, so every caller gets his turn.
void TelnetConnection::process_input()
{
    input_scheduled_ = false;
    if (dead_ || closing_ || chan_ < 0) return;
    if (!line_held_) {
        std::string echo;
        while (input_pos_ < input_.size() && !line_held_) {
            if (out_.size() > out_high) break;
            unsigned char c = static_cast<unsigned char>(input_[input_pos_++]);
            if (c == static_cast<unsigned char>(erase_line_byte))
                editor_.erase_line(echo);
            else if (editor_.feed(c, echo, held_line_))
                line_held_ = true;
        }
        if (!echo.empty()) {
            send_raw(echo);
            if (line_held_) tail_.clear();  // Enter: the screen is on a new line
        }
        if (input_pos_ == input_.size()) {
            input_.clear();
            input_pos_ = 0;
        }
    }
    if (line_held_) {
        if (!may_deliver_line()) return;  // resumed when a write completes
        line_held_ = false;
        std::string line = std::move(held_line_);
        held_line_.clear();
        line_received(chan_, std::move(line));
        if (dead_ || closing_) return;
        if (input_pos_ < input_.size()) {
            schedule_input();
            return;
        }
    }
    // An output backlog (a caller who sends but does not read, negotiation
    // replies included) stops reading; the write that drains it resumes.
    if (input_pos_ < input_.size() || out_.size() > out_high) return;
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
    editor_.set_mode(mode, mask, max_len);
}

void TelnetConnection::discard_partial_input()
{
    std::string echo;
    editor_.erase_line(echo);
    if (!echo.empty()) {
        send_raw(echo);
        write_out();
    }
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
    if (!writing_ && chan_ >= 0 && out_.size() < out_high) {
        std::string text = take_output(chan_, output_pull);
        if (!text.empty()) add_output(text);
    }
    write_out();
}

// Converts the host's line ends ("\r", "\n", "\r\n") to CR LF.  Text that
// arrives while the user is typing clears his partial line first and
// redraws it (with the prompt it belonged to) afterwards.
void TelnetConnection::add_output(const std::string &text)
{
    bool redraw = editor_.echoing() && !editor_.empty();
    std::string shown = redraw ? editor_.shown() : std::string();
    std::string old_tail = tail_;
    std::string raw;
    if (redraw) {
        raw += "\r";
        raw.append(tail_.size() + shown.size(), ' ');
        raw += "\r";
        tail_.clear();
    }
    bool ended_line = false;
    for (char c : text) {
        if (c == '\n' && out_after_cr_) {
            out_after_cr_ = false;
            continue;
        }
        out_after_cr_ = (c == '\r');
        if (c == '\r' || c == '\n') {
            raw += "\r\n";
            tail_.clear();
            ended_line = true;
        } else {
            raw += c;
            if (tail_.size() < tail_limit) tail_ += c;
            ended_line = false;
        }
    }
    if (redraw) {
        if (ended_line) {
            raw += old_tail;
            tail_ = old_tail;
        }
        raw += shown;
    }
    send_raw(raw);
}

void TelnetConnection::send_raw(const std::string &bytes)
{
    // Through libtelnet, so a 0xFF byte goes out as IAC IAC.
    if (!bytes.empty()) telnet_send(telnet_, bytes.data(), bytes.size());
}

void TelnetConnection::write_out()
{
    if (writing_ || dead_ || out_.empty()) return;
    writing_ = true;
    inflight_.swap(out_);
    out_.clear();
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(inflight_),
                      [self](const error_code &ec, std::size_t) { self->guarded([&] { self->on_write(ec); }); });
}

void TelnetConnection::on_write(const error_code &ec)
{
    writing_ = false;
    inflight_.clear();
    if (dead_) return;
    if (ec) {
        lost();
        return;
    }
    if (closing_) {
        if (out_.empty())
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
        std::string rest = take_output(chan_, static_cast<std::size_t>(-1));
        if (!rest.empty()) add_output(rest);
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
