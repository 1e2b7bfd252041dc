// One telnet caller: the socket, libtelnet's protocol state, the line the user
// is typing and the bytes on their way out.  It is the channel's Transport.
//
// Input is taken one line per turn of the loop, so a caller who pastes a
// flood shares the loop with everyone else; it is also held back while the
// caller's own output queue is more than half full (he is not reading).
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
#include "server/net/line_editor.h"

struct telnet_t;
union telnet_event_t;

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
    void close() override;
    std::string peer() const override { return peer_; }

private:
    static void telnet_event(telnet_t *telnet, telnet_event_t *event, void *self);
    void on_telnet(telnet_event_t &event);

    template <class Fn>
    void guarded(Fn &&fn);
    void read_more();
    void on_read(const boost::system::error_code &ec, std::size_t n);
    void process_input();
    bool may_deliver_line();
    void schedule_input();
    void pump_output();
    void add_output(const std::string &text);
    void send_raw(const std::string &bytes);
    void write_out();
    void on_write(const boost::system::error_code &ec);
    void report_terminal();
    void lost();
    void finish();

    boost::asio::ip::tcp::socket socket_;
    EngineLoop &loop_;
    telnet_t *telnet_ = nullptr;
    std::string peer_;
    int chan_ = -1;

    std::array<char, 4096> read_buf_{};
    std::string input_;  // decoded bytes not yet fed to the editor
    std::size_t input_pos_ = 0;
    std::string held_line_;  // a complete line waiting for its turn
    bool line_held_ = false;
    LineEditor editor_;

    std::string out_;            // encoded bytes not yet handed to the socket
    std::string inflight_;       // the bytes of the write in flight
    std::string tail_;           // output since the last line end: the prompt
    bool out_after_cr_ = false;  // the last output byte was a CR turned into CR LF

    int width_ = 80, height_ = 24;
    std::string terminal_type_;

    boost::asio::steady_timer close_timer_;

    bool reading_ = false, writing_ = false;
    bool input_scheduled_ = false, pump_scheduled_ = false;
    bool closing_ = false;  // the engine hung up: flush, then close
    bool dead_ = false;     // the socket is gone or going
    bool protocol_error_ = false;
};

}  // namespace karven::host::net
