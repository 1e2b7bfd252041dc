// What of the bytes a user sends may reach other users' screens.  The line
// a terminal user types and every text a graphical client sends pass this
// one filter, so neither way can put a control on another user's screen.
//
// What passes is printable: no C0 control, no DEL, no escape sequence, and
// no C1 control (0x80 to 0x9F), neither as a raw byte nor as U+0080 to
// U+009F in UTF-8; 0x9B alone is an 8-bit CSI to many terminals.  A byte
// 0x80 to 0x9F stays only inside a complete UTF-8 character.  Other bytes
// that do not form UTF-8 (0xA0 and up) are kept one by one, as 8-bit text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace karven::host {

class PrintableFilter {
public:
    // Feeds one byte.  Each whole character that passes is handed on, in
    // order, as take(const unsigned char *bytes, std::size_t n).  Returns
    // false for a C0 control or DEL outside an escape sequence, which is the
    // caller's to act on (Enter, erase) or to drop; the bytes of a character
    // it broke off have been handed on (or dropped) before.  CR and LF end an
    // escape sequence too, so Enter is never swallowed by a broken one.
    template <class Take>
    bool feed(unsigned char c, Take &&take);
    // A character begun will not be completed: what of its bytes passes is
    // handed on.
    template <class Take>
    void flush(Take &&take);
    // Forgets a character begun (the user erased).
    void drop_partial() { seq_len_ = seq_need_ = 0; }

    // Bytes of the character at text[i] of a text that passed: those of a
    // whole UTF-8 character, else 1.
    static std::size_t char_length(std::string_view text, std::size_t i);

private:
    template <class Take>
    void flush_broken(Take &&take);

    static bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }
    static bool c1_control(unsigned char c) { return c >= 0x80 && c <= 0x9F; }
    static std::size_t continuations(unsigned char lead);
    static bool valid_second(unsigned char lead, unsigned char c);

    int escape_ = 0;  // 1 after ESC, 2 inside ESC [ or ESC O
    // A UTF-8 character begun: its bytes so far and how many continuation
    // bytes it still needs.
    std::array<unsigned char, 4> seq_{};
    std::uint8_t seq_len_ = 0, seq_need_ = 0;
};

// `text` through the filter.  The C0 bytes in `keep` (a format's own, such
// as a field separator) are kept where they stand; every other control goes.
std::string printable_text(std::string_view text, std::string_view keep = {});

// Text formatted for a terminal, made plain for a client that shows text
// itself: colours and every other escape sequence go, each line end (CR LF,
// CR or LF) becomes one "\n", and of the other controls only those in
// `keep` stay.
std::string plain_text(std::string_view text, std::string_view keep = {});

// ---- implementation ------------------------------------------------------------------

// Continuation bytes a UTF-8 lead byte announces; 0 for a byte that begins
// no character (ASCII, a continuation, an overlong lead, a lead past U+10FFFF).
inline std::size_t PrintableFilter::continuations(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xDF) return 1;
    if (lead >= 0xE0 && lead <= 0xEF) return 2;
    if (lead >= 0xF0 && lead <= 0xF4) return 3;
    return 0;
}

// The byte after a lead is narrower for some leads: no overlong form, no
// surrogate, nothing past U+10FFFF.
inline bool PrintableFilter::valid_second(unsigned char lead, unsigned char c)
{
    switch (lead) {
    case 0xE0:
        return c >= 0xA0 && c <= 0xBF;
    case 0xED:
        return c >= 0x80 && c <= 0x9F;
    case 0xF0:
        return c >= 0x90 && c <= 0xBF;
    case 0xF4:
        return c >= 0x80 && c <= 0x8F;
    default:
        return continuation(c);
    }
}

inline std::size_t PrintableFilter::char_length(std::string_view text, std::size_t i)
{
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const std::size_t need = continuations(at(i));
    if (need == 0 || i + need >= text.size() || !valid_second(at(i), at(i + 1))) return 1;
    for (std::size_t k = 2; k <= need; ++k)
        if (!continuation(at(i + k))) return 1;
    return need + 1;
}

template <class Take>
void PrintableFilter::flush_broken(Take &&take)
{
    const std::uint8_t n = seq_len_;
    seq_len_ = seq_need_ = 0;
    for (std::uint8_t i = 0; i < n; ++i)
        if (!c1_control(seq_[i])) take(&seq_[i], 1);
}

template <class Take>
void PrintableFilter::flush(Take &&take)
{
    escape_ = 0;
    flush_broken(take);
}

template <class Take>
bool PrintableFilter::feed(unsigned char c, Take &&take)
{
    constexpr unsigned char esc = 0x1b, del = 0x7f;
    if (escape_ && (c == '\r' || c == '\n')) escape_ = 0;
    if (escape_ == 1) {
        escape_ = (c == '[' || c == 'O') ? 2 : 0;
        return true;
    }
    if (escape_ == 2) {
        if (c >= 0x40 && c <= 0x7e) escape_ = 0;
        return true;
    }
    if (seq_need_ > 0) {
        const bool fits = seq_len_ == 1 ? valid_second(seq_[0], c) : continuation(c);
        if (fits) {
            seq_[seq_len_++] = c;
            if (--seq_need_ == 0) {
                const std::uint8_t n = seq_len_;
                seq_len_ = 0;
                if (!(n == 2 && seq_[0] == 0xC2 && c1_control(seq_[1]))) take(seq_.data(), n);  // U+0080 to U+009F
            }
            return true;
        }
        flush_broken(take);
    }
    if (c == esc) {
        escape_ = 1;
        return true;
    }
    if (c < 0x20 || c == del) return false;
    if (c1_control(c)) return true;
    if (const std::size_t need = continuations(c)) {
        seq_[0] = c;
        seq_len_ = 1;
        seq_need_ = static_cast<std::uint8_t>(need);
        return true;
    }
    take(&c, 1);
    return true;
}

}  // namespace karven::host
