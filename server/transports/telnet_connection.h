// One telnet caller: the socket and the channel's Transport.  What the bytes
// mean, the pacing of input and the output's form are the terminal
// session's; this reads when it says so and writes what it holds.
// Output is pulled from the engine only when no write is in flight, so what
// waits here is bounded by one pull.  A write goes straight into the
// socket's buffer; only what does not fit waits in an asynchronous write.
// A write of a round of output (output_ready) is made with the round's
// others when the loop has send threads.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <memory>
#include <string>

#include "server/engine/engine.h"
#include "server/terminal/terminal_session.h"
#include "server/transports/send_round.h"

namespace karven::host::transports {

class EngineLoop;

class TelnetConnection final : public Transport,
                               private SendRound::Writer,
                               public std::enable_shared_from_this<TelnetConnection> {
public:
    TelnetConnection(boost::asio::ip::tcp::socket socket, EngineLoop &loop);
    ~TelnetConnection() override;

    // Negotiates the options and takes a channel, or says that all lines are
    // busy and closes.
    void start();
    // The server is stopping: close the socket now, without hang-up (the
    // engine has already been stopped).
    void abort();

    // Transport
    void output_ready() override;
    NoticeSink *notice_sink() override { return &session_; }
    void set_echo(EchoMode mode, char mask, int max_len) override;
    void discard_partial_input() override;
    void set_raw_keys(bool on) override;
    void close() override;
    std::string peer() const override { return peer_; }
    bool set_charset(Charset charset) override;

private:
    template <class Fn>
    void guarded(Fn &&fn);
    template <class Fn>
    void guarded_in_round(Fn &&fn);  // output_ready, round_sent: no settle of their own
    void lose(const char *what);
    void read_more();
    void on_read(const boost::system::error_code &ec, std::size_t n);
    void process_input();
    void schedule_input();
    void pump_output();
    void write_out();
    void after_send(long result);
    void on_write(const boost::system::error_code &ec);
    void written();
    void dead_soon();
    void lost();
    void finish();

    // SendRound::Writer
    int round_socket() override;
    std::string_view round_bytes() override;
    void round_sent(long result) override;

    boost::asio::ip::tcp::socket socket_;
    EngineLoop &loop_;
    std::string peer_;

    std::array<char, 1024> read_buf_{};  // typed input: small, and every caller has one
    terminal::TerminalSession session_;
    std::string inflight_;  // the bytes of the write in flight

    boost::asio::steady_timer close_timer_;

    bool reading_ = false, writing_ = false;
    bool input_scheduled_ = false;
    bool in_round_ = false;  // the output waits for the round's send
    bool closing_ = false;  // the engine hung up: flush, then close
    bool dead_ = false;     // the socket is gone or going
};

}  // namespace karven::host::transports
