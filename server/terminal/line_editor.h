// The line a telnet user is typing: echo, secret echo, backspace, the line
// limit and every form of Enter.  No I/O: the terminal decoder feeds it
// decoded bytes and sends the echo it returns.
//
// What reaches a line is printable: no C0 control, no DEL, no escape
// sequence, and no C1 control (0x80 to 0x9F), neither as a raw byte nor as
// U+0080 to U+009F in UTF-8; 0x9B alone is an 8-bit CSI to many terminals.
// A byte 0x80 to 0x9F stays only inside a complete UTF-8 character.  Other
// bytes that do not form UTF-8 (0xA0 and up) are kept one by one, as 8-bit
// text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/engine/engine.h"

namespace karven::host::net {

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
    // The pending bytes will not become a UTF-8 character: they count as
    // 8-bit bytes, less the C1 controls among them.
    void flush_broken(std::string &echo);

    std::string partial_;
    std::size_t chars_ = 0;  // characters in partial_, kept so a paste is not counted again per byte
    EchoMode mode_ = EchoMode::on;
    char mask_ = '*';
    std::size_t max_len_ = 0;
    bool echoing_ = false;
    bool after_cr_ = false;  // a CR ended the last line: swallow its LF or NUL
    int escape_ = 0;         // inside a terminal escape sequence (arrow keys)
    // A UTF-8 character begun but not complete: its bytes so far and how many
    // continuation bytes it still needs.  It joins the line when complete.
    std::array<unsigned char, 4> seq_{};
    std::uint8_t seq_len_ = 0, seq_need_ = 0;
};

}  // namespace karven::host::net
