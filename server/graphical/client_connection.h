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
//
// Resuming: a logged-on client is given a resume token.  When its socket is
// cut (it said no goodbye) the session waits client_resume_seconds, holding
// what is sent to it up to the output queue's room; a connection that logs
// on with the token carries the session on, gets the held frames once each
// and in order, and a new token (each serves once).  Nobody else hears of the
// gap.  Not back in time, the session ends as a hang-up does.  A goodbye (the
// logoff operation, or a close the client makes itself) and a connection
// ended for a fault end it at once.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/graphical/clients.h"
#include "server/engine/engine.h"

namespace karven::host::graphical {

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
    // The socket is cut: a logged-on session waits for its client to come
    // back; any other runs the channel's disconnect handling now.
    void lost();
    // The connection ended for good (the client closed it, or broke the
    // protocol): the disconnect handling runs now.
    void ended();
    // The server stops: nothing more is sent.
    void abort();
    int channel() const { return chan_; }
    // Engine start and stop: every waiting session and token is forgotten.
    static void reset_resumable();

    // Transport
    void output_ready() override;
    void set_echo(EchoMode, char, int) override {}
    void discard_partial_input() override {}
    void close() override;
    std::string peer() const override { return wire_.peer; }
    bool graphical() const override { return true; }
    bool awaiting_client() const override { return suspended_; }

    // Endpoint
    void send_frame(const nlohmann::json &frame) override;
    std::size_t frame_room() const override;

private:
    void error(const std::string &reason, std::uint64_t id = 0, bool has_id = false);
    void bad_frame(const std::string &reason);
    void logon(const nlohmann::json &f);
    void resume(const nlohmann::json &token);
    void adopt(ClientConnection &from);
    void suspend();
    void hold(std::string frame);
    void end_suspension();
    void hang_up_now();
    void carried_frame(unsigned from, std::string_view text);
    void socket_gone(bool goodbye);
    void carried_loss(unsigned from, bool goodbye);
    std::string issue_token();
    void forget_token();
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

    // The token's handle (its first digits) and the hash of the whole;
    // the token itself is not kept.
    std::string token_handle_;
    std::array<unsigned char, 32> token_hash_{};
    bool suspended_ = false;
    long suspended_ms_ = 0;
    std::vector<std::string> held_;
    std::size_t held_bytes_ = 0;
    unsigned dropped_ = 0;
    // Set on a connection that resumed another's session: it carries that
    // one now, and has no channel of its own.
    std::shared_ptr<ClientConnection> resumed_;
    // Which socket a session speaks through: frames and losses of a socket
    // the session has moved away from are not its own any more.
    unsigned serial_ = 0;
    unsigned carrier_ = 0;

    static std::shared_ptr<ClientConnection> session_of(const std::string &token);
    static void resume_tick();
    static void arm_tick();
};

}  // namespace karven::host::graphical
