// The fuzzers' check of what the line editor hands on, written apart from
// the editor so that it can disagree with it: printable ASCII, whole UTF-8
// characters other than U+0080 to U+009F, and 8-bit bytes from 0xA0 up.
// No C0 control, no DEL, and no byte 0x80 to 0x9F outside a UTF-8 character.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace karven::fuzz {

// Bytes of the well-formed UTF-8 character at s[i], or 0.
inline std::size_t utf8_char(std::string_view s, std::size_t i)
{
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    std::uint32_t cp = c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    static constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// True when the text could reach another user's screen as it is.
inline bool clean_line(std::string_view s)
{
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) return false;
        if (std::size_t n = c >= 0x80 ? utf8_char(s, i) : 0) {
            if (n == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) return false;
            i += n;
            continue;
        }
        if (c >= 0x80 && c < 0xA0) return false;
        ++i;
    }
    return true;
}

// A fuzzer's invariant broke: a crash the fuzzer records with its input.
[[noreturn]] inline void broken()
{
    std::abort();
}

}  // namespace karven::fuzz
