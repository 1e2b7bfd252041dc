// The line a telnet user is typing: echo, secret echo, backspace, the line
// limit and every form of Enter.  No I/O: the terminal decoder feeds it
// decoded bytes and sends the echo it returns.
//
// What reaches a line is what passes the printable filter (no control of
// any kind, see server/text/printable.h), the same that graphical clients'
// texts pass.
#pragma once

#include <cstddef>
#include <string>

#include "server/engine/engine.h"
#include "server/text/printable.h"

namespace karven::host::terminal {

class LineEditor {
public:
    // Longest line handed on: the host's input buffer less its NUL.
    static constexpr std::size_t line_limit = 255;

    // Feeds one byte typed by the user.  Echo for the screen is appended to
    // `echo` (only when the host echoes, see set_echoing).  Returns true when
    // the byte ended a line; the line is then in `line` and the editor is empty.
    // CR LF, CR NUL, a bare CR and a bare LF are each one Enter.
    bool feed(unsigned char c, std::string &echo, std::string &line);

    // Telnet's erase-character and erase-line commands, and btuchi.
    void erase_char(std::string &echo);
    void erase_line(std::string &echo);

    void set_mode(EchoMode mode, char mask, int max_len);
    // Whether the host echoes at all: only when the client let it (DO ECHO);
    // a plain TCP client echoes for itself.
    void set_echoing(bool on) { echoing_ = on; }
    bool echoing() const { return echoing_ && mode_ != EchoMode::off; }

    bool empty() const { return partial_.empty(); }
    // A CR ended the last line: an LF or NUL next belongs to that Enter.
    bool after_cr() const { return after_cr_; }
    // The partial line as the screen shows it (text or mask characters).
    std::string shown() const;

private:
    std::size_t limit() const;
    // Bytes of the character that starts at partial_[i].
    std::size_t char_length_at(std::size_t i) const;
    std::size_t visible_length() const;
    // Adds one whole character to the line, if the limits leave room.
    void commit(const unsigned char *bytes, std::size_t n, std::string &echo);

    std::string partial_;
    std::size_t chars_ = 0;  // characters in partial_, kept so a paste is not counted again per byte
    EchoMode mode_ = EchoMode::on;
    char mask_ = '*';
    std::size_t max_len_ = 0;
    bool echoing_ = false;
    bool after_cr_ = false;  // a CR ended the last line: swallow its LF or NUL
    PrintableFilter filter_;
};

}  // namespace karven::host::terminal
