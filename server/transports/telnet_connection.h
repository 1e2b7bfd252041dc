// One telnet caller: the socket, flow control and the channel's Transport.
// The bytes themselves (protocol, typed lines, echo, encoded output) are the
// terminal decoder's.
//
// Input is taken a few lines per turn of the loop (one while the screen
// pause is on), so a caller who pastes a flood shares the loop with everyone
// else; it is also held back while the caller's own output queue is more
// than half full (he is not reading), and while the round's output has not
// gone out yet (round_has_room).
// Output is pulled from the engine only when no write is in flight, so what
// waits here is bounded by one pull.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <memory>
#include <string>

#include "server/engine/engine.h"
#include "server/terminal/terminal_decoder.h"

namespace karven::host::net {

class EngineLoop;

class TelnetConnection final : public Transport, public std::enable_shared_from_this<TelnetConnection> {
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
    void set_echo(EchoMode mode, char mask, int max_len) override;
    void discard_partial_input() override;
    void set_raw_keys(bool on) override;
    void close() override;
    std::string peer() const override { return peer_; }
    bool set_charset(Charset charset) override;

private:
    template <class Fn>
    void guarded(Fn &&fn);
    void read_more();
    void on_read(const boost::system::error_code &ec, std::size_t n);
    void process_input();
    bool may_deliver_line();
    void schedule_input();
    void pump_output();
    void write_out();
    void on_write(const boost::system::error_code &ec);
    void report_terminal();
    void lost();
    void finish();

    boost::asio::ip::tcp::socket socket_;
    EngineLoop &loop_;
    std::string peer_;
    int chan_ = -1;

    std::array<char, 1024> read_buf_{};  // typed input: small, and every caller has one
    TerminalDecoder decoder_;
    std::string held_line_;  // a complete line waiting for its turn
    bool line_held_ = false;
    std::string inflight_;  // the bytes of the write in flight

    boost::asio::steady_timer close_timer_;

    bool reading_ = false, writing_ = false;
    bool input_scheduled_ = false, pump_scheduled_ = false;
    bool closing_ = false;  // the engine hung up: flush, then close
    bool dead_ = false;     // the socket is gone or going
};

}  // namespace karven::host::net
