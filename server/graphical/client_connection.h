// One graphical client speaking karven.cs (docs/client-protocol.md): the
// channel's Transport and the client layer's Endpoint.  It knows frames,
// not sockets: the owner hands it each text frame the client sent and gives
// it a Wire to send frames and close with, so the same code serves the
// WebSocket endpoint and the test host.
//
// Limits: a frame larger than frame_limit closes the connection; a
// malformed frame or unknown operation is refused, and after
// bad_frame_limit of them the connection is closed; requests beyond the
// host's lines per second are refused, and a client that keeps sending
// at flood_close_after refusals in a row is closed.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "server/graphical/clients.h"
#include "server/engine/engine.h"

namespace karven::host::clients {

struct Wire {
    std::function<void(std::string)> send;  // one text frame
    std::function<void()> close;            // after what was sent
    std::function<std::size_t()> queued;    // bytes sent and not yet written out
    std::string peer;                       // "address:port"
    std::string address;                    // the address alone, what refusals count by ("": peer's)
};

class ClientConnection final : public Transport,
                               public Endpoint,
                               public std::enable_shared_from_this<ClientConnection> {
public:
    static constexpr std::size_t frame_limit = 16 * 1024;
    static constexpr int bad_frame_limit = 8;
    static constexpr int flood_close_after = 200;

    explicit ClientConnection(Wire wire);
    ~ClientConnection() override;

    // Takes a channel (false: all lines busy; the client was told and the
    // wire closed).
    bool start();
    // One text frame from the client.
    void frame(std::string_view text);
    // A binary frame: not part of the protocol.
    void binary_frame();
    // The socket is gone: the channel's disconnect handling runs.
    void lost();
    // The server stops: nothing more is sent.
    void abort();
    int channel() const { return chan_; }

    // Transport
    void output_ready() override;
    void set_echo(EchoMode, char, int) override {}
    void discard_partial_input() override {}
    void close() override;
    std::string peer() const override { return wire_.peer; }
    bool graphical() const override { return true; }

    // Endpoint
    void send_frame(const nlohmann::json &frame) override;
    std::size_t frame_room() const override;

private:
    void error(const std::string &reason, std::uint64_t id = 0, bool has_id = false);
    void bad_frame(const std::string &reason);
    void logon(const nlohmann::json &f);
    void request(const nlohmann::json &f, bool write);
    bool take_token();
    void pump_text();

    Wire wire_;
    int chan_ = -1;
    bool logged_on_ = false;
    bool logon_running_ = false;
    bool closed_ = false;
    int bad_frames_ = 0;
    int refused_in_a_row_ = 0;
    double tokens_ = 0;
    long tokens_ms_ = 0;
};

}  // namespace karven::host::clients
