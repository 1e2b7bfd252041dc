// What a terminal caller meets, whatever carries his bytes (telnet, SSH,
// the web terminal): the decoder and line editor, raw keys for a form, the
// pacing of typed input, and the engine's output made ready for the wire.
// It owns no socket; a transport hands it the bytes it reads, asks it what
// to do next, and writes out whatever output() holds.
//
// Pacing, the same for every transport: a few lines a turn of the loop (one
// while the screen pause is on, so each line's output has its page before
// the next line starts one); none while the round's output has not gone out
// (round_has_room), nor while the caller's own output queue is more than
// half full (he is not reading), nor while more than out_high bytes wait for
// the socket.  The engine meters what it is given on top of that.
//
// Output: a notice (a chat line, a logon notice: text others send the user)
// is made ready for the wire by the call that delivers it (line ends,
// character set, once per text for every reader who shares this terminal's
// form), and waits in the engine with the others of the round; the engine
// then tells the transport, which calls pull_output: the waiting notices
// drawn on a line of their own, prompt and half-typed line again
// after them, then the user's own output from the engine's queue (host line
// ends, ANSI already removed for a plain terminal), made ready by the same
// decoder.  A write therefore carries every copy that reached the reader
// since his last one.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "server/engine/engine.h"
#include "server/terminal/terminal_decoder.h"

namespace karven::host::terminal {

class TerminalSession final : public NoticeSink {
public:
    // What the transport does once take_input has handed on what it may.
    enum class Next {
        read,         // nothing typed waits: read more bytes when may_read() says so
        next_turn,    // lines wait their turn: take_input again on the loop's next turn
        after_write,  // held until the caller reads: take_input again when a write completes
    };
    // Bytes an output backlog may reach before input stops being taken.
    static constexpr std::size_t out_high = 32 * 1024;

    // telnet: the telnet protocol on the wire; without it the bytes are the
    // terminal's own both ways (SSH, the web terminal).  output_pull: bytes
    // one pull takes from the engine, the size of the transport's write.
    TerminalSession(bool telnet, std::size_t output_pull);

    // Takes a channel for the transport: its number, or -1 when all lines
    // are busy (output() then says so; the transport flushes and closes).
    int attach(std::shared_ptr<Transport> transport);
    int chan() const { return chan_; }
    // The channel is no longer this session's (hung up, lost): its number.
    int detach();

    void negotiate() { decoder_.negotiate(); }
    // Bytes from the caller.  False once the stream broke the protocol (the
    // transport hangs up).  A terminal size or type it reports reaches the
    // engine.
    bool receive(const char *data, std::size_t n);
    // A size the transport learnt by other means (an SSH pty request, a web
    // size message); type "" keeps what the caller said before.
    void report_terminal(int width, int height, const std::string &type);

    // Hands the engine what the pacing allows: the keys for a form, or
    // typed lines.
    Next take_input();
    bool input_waiting() const { return decoder_.input_pending() || line_held_; }
    // The transport may read more bytes: nothing typed waits and the output
    // backlog is small.
    bool may_read() const { return !input_waiting() && decoder_.output().size() <= out_high; }

    // The notice sink: the form is the wire's (telnet or not, character
    // set); the notices waiting for a write are bounded by out_high.
    unsigned notice_form() const override;
    void encode_notice(std::string_view text, std::string &wire) const override;
    std::size_t notice_backlog() const override { return out_high; }
    // The waiting notices drawn, then what the engine queued for the
    // channel, at most output_pull bytes, unless more than out_high bytes
    // already wait here.
    void pull_output();
    // Everything the engine still holds (the goodbye of a hang-up).
    void pull_all();
    // Bytes for the socket; the transport takes them from here (swap, clear).
    std::string &output() { return decoder_.output(); }

    // The engine's Transport calls.
    void set_echo(EchoMode mode, char mask, int max_len) { decoder_.set_echo(mode, mask, max_len); }
    void set_charset(Charset charset) { decoder_.set_charset(charset); }
    // Keys typed after the form's last one are lines again (or keys): the
    // transport takes input again when input_waiting().
    void set_raw_keys(bool on) { decoder_.set_raw_keys(on); }
    void discard_partial_input() { decoder_.discard_partial_input(); }

private:
    bool may_deliver_line() const;
    void pull(std::size_t max);

    int chan_ = -1;
    TerminalDecoder decoder_;
    std::size_t output_pull_;
    std::string held_line_;  // a complete line waiting for its turn
    bool line_held_ = false;
};

}  // namespace karven::host::terminal
