// The byte-level side of one telnet caller, without a socket: the telnet
// protocol (libtelnet: ECHO, SUPPRESS-GO-AHEAD, NAWS, TTYPE), the line the
// user is typing, and the encoding of what goes back (echo, negotiation
// replies, host text with CR LF line ends and 0xFF escaped), and the
// terminal's character set: host text and echo are UTF-8 inside and go out
// in it, what the user types comes in from it (a CP437 byte 0x80 to 0xFF
// reaches the line editor as its UTF-8 character).
//
// The owner hands it the bytes it reads with receive(), takes typed lines
// with next_line(), puts host text in with write_text(), and writes out
// whatever output() holds.  Nothing here reserves memory before it is used.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "server/engine/engine.h"
#include "server/terminal/line_editor.h"
#include "server/text/charset.h"

struct telnet_t;
union telnet_event_t;

namespace karven::host::terminal {

struct TerminalInfo {
    int width = 80, height = 24;
    std::string type;  // printable ASCII, at most 40 characters; "" until the client says
};

class TerminalDecoder {
public:
    // Throws std::bad_alloc when libtelnet has no memory for its state.
    // Without telnet (a web terminal) the bytes are the terminal's own both
    // ways: no negotiation, no escaping, and the host echoes.
    explicit TerminalDecoder(bool telnet = true);
    ~TerminalDecoder();
    TerminalDecoder(const TerminalDecoder &) = delete;
    TerminalDecoder &operator=(const TerminalDecoder &) = delete;

    // Reports a size the transport learnt by other means (a web terminal's
    // size message); take_terminal_change() then says so.
    void report_size(int width, int height);
    // The same for the terminal type (printable ASCII, cut at 40 characters).
    void report_type(std::string_view type);

    // Puts the host's offers (WILL ECHO, WILL SGA, DO NAWS, DO TTYPE) in output().
    void negotiate();
    // Bytes from the client.  Replies to negotiation go to output(); typed
    // bytes wait for next_line.  False once the stream broke the protocol
    // (the caller should hang up); it stays false.
    bool receive(const char *data, std::size_t n);

    // Feeds waiting typed bytes to the line editor until one line is complete:
    // then true, with the line (without its Enter) in `line`.  Echo goes to
    // output().  It stops early, false, when output() holds more than
    // output_limit bytes, so a client that sends without reading gets no
    // more echo queued.  One line per call: the rest keeps waiting.
    bool next_line(std::string &line, std::size_t output_limit);
    bool input_pending() const { return input_pos_ < input_.size(); }
    // Raw-key mode (a full-screen form): typed bytes are not edited into
    // lines nor echoed; next_keys hands all that waits, escape sequences
    // as they came (a CP437 terminal's characters as UTF-8).  The partial
    // line is dropped when the mode begins.
    void set_raw_keys(bool on);
    bool raw_keys() const { return raw_keys_; }
    bool next_keys(std::string &keys);

    // Host text ("\r", "\n" or "\r\n" line ends) for the screen, in output():
    // line ends become CR LF, 0xFF goes as IAC IAC, and a partial line the user
    // is typing is cleared first and shown again after, with its prompt.
    void write_text(std::string_view text);
    // Text the user did not ask for (a notice, a chat line): on a line of its
    // own, whatever stood on the cursor's line (the prompt, a half-typed line,
    // output cut short) erased first and drawn again after it.
    void write_notice(std::string_view text);
    // A notice made ready for the wire on its own (line ends, character
    // set, 0xFF escaped, a line end of its own at the end), appended to
    // wire: the same bytes for every reader with this decoder's settings.
    void encode_notice(std::string_view text, std::string &wire) const;
    // Notices encode_notice made, drawn as write_notice draws one: the
    // cursor's line erased before them and drawn again after them, once.
    void write_encoded_notices(std::string_view wire);
    void set_echo(EchoMode mode, char mask, int max_len) { editor_.set_mode(mode, mask, max_len); }
    // Forgets the partial line; the echo that erases it goes to output().
    void discard_partial_input();

    // UTF-8 until set; applies to output from now on and to bytes not yet
    // fed to the line editor.
    void set_charset(Charset charset) { charset_ = charset; }
    Charset charset() const { return charset_; }
    // The telnet protocol is spoken on the wire.
    bool telnet() const { return telnet_ != nullptr; }

    // Bytes for the socket; the owner takes them from here (swap, clear).
    std::string &output() { return out_; }
    const std::string &output() const { return out_; }

    const TerminalInfo &terminal() const { return terminal_; }
    // True once after the client reported its window size or terminal type.
    bool take_terminal_change();

private:
    static void telnet_event(telnet_t *telnet, telnet_event_t *event, void *self);
    void on_telnet(telnet_event_t &event);
    void send_raw(std::string_view bytes);
    // Host text into raw (CR LF line ends), tail_ following; true when it
    // ended with a line end.
    bool encode_text(std::string_view text, std::string &raw);
    // Clears the cursor's line: the prompt part (tail_) and `shown`.
    void erase_line(std::string &raw, const std::string &shown) const;
    // fill(raw) encodes host text into raw; the bytes then reach output()
    // as send_raw would put them.
    template <class Fill>
    void emit(Fill &&fill);

    telnet_t *telnet_ = nullptr;
    LineEditor editor_;

    std::string input_;  // decoded bytes not yet fed to the editor
    std::size_t input_pos_ = 0;

    std::string out_;            // encoded bytes for the socket
    std::string tail_;           // output since the last line end: the prompt
    // The tail's columns once measured, until the tail changes: a notice to
    // a reader idle at his prompt erases the same prompt each time.
    static constexpr std::size_t unmeasured = static_cast<std::size_t>(-1);
    mutable std::size_t tail_columns_ = unmeasured;
    bool out_after_cr_ = false;  // the last output byte was a CR turned into CR LF

    Charset charset_ = Charset::utf8;
    Cp437Encoder encoder_;

    TerminalInfo terminal_;
    bool terminal_changed_ = false;
    bool protocol_error_ = false;
    bool raw_keys_ = false;
    bool raw_after_cr_ = false;  // raw mode began right after a CR
};

}  // namespace karven::host::terminal
