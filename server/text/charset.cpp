/*
 * Translates text between UTF-8 and code page 437 through one table, upper_half, holding the
 * characters of bytes 0x80 to 0xFF. Going out to UTF-8 a byte indexes the table directly; going
 * back, cp437_byte searches a sorted copy of it built on first use. Cp437Encoder decodes UTF-8
 * byte by byte and keeps an unfinished character in its members between calls, so one encoder must
 * serve one stream, with its pieces handed over in order. The whole-text functions at the end are
 * built on these same parts.
 */
#include "server/text/charset.h"

#include <algorithm>
#include <utility>

namespace karven::host {

namespace {

// Code page 437, 0x80 to 0xFF, sixteen to a row.
constexpr std::array<char32_t, 128> upper_half = {
    // 0x80
    0x00C7,
    0x00FC,
    0x00E9,
    0x00E2,
    0x00E4,
    0x00E0,
    0x00E5,
    0x00E7,
    0x00EA,
    0x00EB,
    0x00E8,
    0x00EF,
    0x00EE,
    0x00EC,
    0x00C4,
    0x00C5,
    // 0x90
    0x00C9,
    0x00E6,
    0x00C6,
    0x00F4,
    0x00F6,
    0x00F2,
    0x00FB,
    0x00F9,
    0x00FF,
    0x00D6,
    0x00DC,
    0x00A2,
    0x00A3,
    0x00A5,
    0x20A7,
    0x0192,
    // 0xA0
    0x00E1,
    0x00ED,
    0x00F3,
    0x00FA,
    0x00F1,
    0x00D1,
    0x00AA,
    0x00BA,
    0x00BF,
    0x2310,
    0x00AC,
    0x00BD,
    0x00BC,
    0x00A1,
    0x00AB,
    0x00BB,
    // 0xB0
    0x2591,
    0x2592,
    0x2593,
    0x2502,
    0x2524,
    0x2561,
    0x2562,
    0x2556,
    0x2555,
    0x2563,
    0x2551,
    0x2557,
    0x255D,
    0x255C,
    0x255B,
    0x2510,
    // 0xC0
    0x2514,
    0x2534,
    0x252C,
    0x251C,
    0x2500,
    0x253C,
    0x255E,
    0x255F,
    0x255A,
    0x2554,
    0x2569,
    0x2566,
    0x2560,
    0x2550,
    0x256C,
    0x2567,
    // 0xD0
    0x2568,
    0x2564,
    0x2565,
    0x2559,
    0x2558,
    0x2552,
    0x2553,
    0x256B,
    0x256A,
    0x2518,
    0x250C,
    0x2588,
    0x2584,
    0x258C,
    0x2590,
    0x2580,
    // 0xE0
    0x03B1,
    0x00DF,
    0x0393,
    0x03C0,
    0x03A3,
    0x03C3,
    0x00B5,
    0x03C4,
    0x03A6,
    0x0398,
    0x03A9,
    0x03B4,
    0x221E,
    0x03C6,
    0x03B5,
    0x2229,
    // 0xF0
    0x2261,
    0x00B1,
    0x2265,
    0x2264,
    0x2320,
    0x2321,
    0x00F7,
    0x2248,
    0x00B0,
    0x2219,
    0x00B7,
    0x221A,
    0x207F,
    0x00B2,
    0x25A0,
    0x00A0,
};

// The upper half by character, for the way out.
struct Reverse {
    // Sorted by character once the constructor is done; cp437_byte depends on that order for its
    // binary search.
    std::array<std::pair<char32_t, unsigned char>, 128> by_char{};
    Reverse()
    {
        // The byte has to be stored beside its character, because sorting loses the position it
        // came from: U+00E9 at index 2 becomes the pair (0x00E9, 0x82).
        for (std::size_t i = 0; i < upper_half.size(); ++i)
            by_char[i] = {upper_half[i], static_cast<unsigned char>(0x80 + i)};
        std::sort(by_char.begin(), by_char.end());
    }
};

const Reverse &reverse()
{
    // Built on the first call and constant afterwards; the language makes this initialisation
    // happen once even when several threads arrive together.
    static const Reverse r;
    return r;
}

constexpr char unknown = '?';

}  // namespace

const char *charset_name(Charset charset)
{
    return charset == Charset::cp437 ? "cp437" : "utf8";
}

std::optional<Charset> charset_from_name(std::string_view name)
{
    // Names match exactly, case included; anything else, the empty name too, gives nullopt.
    if (name == "utf8") return Charset::utf8;
    if (name == "cp437") return Charset::cp437;
    return std::nullopt;
}

char32_t cp437_char(unsigned char byte)
{
    return byte < 0x80 ? char32_t(byte) : upper_half[byte - 0x80];
}

std::optional<unsigned char> cp437_byte(char32_t ch)
{
    if (ch < 0x80) return static_cast<unsigned char>(ch);
    const auto &table = reverse().by_char;
    // Pairing ch with byte 0 sorts before any real entry for ch, whose byte is at least 0x80, so
    // lower_bound lands on that entry if there is one. Otherwise it lands on the next higher
    // character or the end, which the test below turns into nullopt.
    auto it = std::lower_bound(table.begin(), table.end(), std::make_pair(ch, static_cast<unsigned char>(0)));
    if (it == table.end() || it->first != ch) return std::nullopt;
    return it->second;
}

void append_utf8(std::string &out, char32_t ch)
{
    // The length follows from the size of ch, and each continuation byte carries six bits. U+2588
    // takes the three-byte form: 0xE0 | 2, 0x80 | 0x16, 0x80 | 0x08, which is E2 96 88.
    if (ch < 0x80) {
        out += static_cast<char>(ch);
    } else if (ch < 0x800) {
        out += static_cast<char>(0xC0 | (ch >> 6));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    } else if (ch < 0x10000) {
        out += static_cast<char>(0xE0 | (ch >> 12));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (ch >> 18));
        out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    }
}

std::size_t utf8_columns(std::string_view text)
{
    std::size_t n = 0;
    // Counts the bytes that start a character, so C3 A9 is one column. Control bytes count as one
    // as well.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

void Cp437Encoder::encode(std::string_view utf8, std::string &out)
{
    for (unsigned char c : utf8) {
        // need_ is the number of continuation bytes still awaited and ch_ the bits gathered so
        // far. E2 96 88 runs as ch_ = 2, then 0x96, then 0x2588, which goes out as byte 0xDB.
        if (need_ > 0) {
            // The second byte of some leads is narrower: no overlong form,
            // no surrogate, nothing past U+10FFFF.
            bool fits = (c & 0xC0) == 0x80;
            if (fits && have_ == 1) {
                const unsigned char lead = seq_[0];
                if (lead == 0xE0) fits = c >= 0xA0;
                if (lead == 0xED) fits = c <= 0x9F;
                if (lead == 0xF0) fits = c >= 0x90;
                if (lead == 0xF4) fits = c <= 0x8F;
            }
            if (fits) {
                seq_[have_++] = c;
                ch_ = (ch_ << 6) | (c & 0x3F);
                if (--need_ == 0) {
                    have_ = 0;
                    auto byte = cp437_byte(ch_);
                    out += byte ? static_cast<char>(*byte) : unknown;
                }
                continue;
            }
            out += unknown;  // a character broken off
            // The byte that did not fit is not used up: it goes on below as the start of something
            // new, so C3 41 gives "?A".
            have_ = need_ = 0;
        }
        if (c < 0x80) {
            // C0, C1 and F5 to FF cannot start a character, nor can a stray continuation byte;
            // each of them gives its own '?' below.
            out += static_cast<char>(c);
        } else if (c >= 0xC2 && c <= 0xF4) {
            need_ = c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
            ch_ = c & (c < 0xE0 ? 0x1F : c < 0xF0 ? 0x0F : 0x07);
            seq_[0] = c;
            have_ = 1;
        } else {
            out += unknown;
        }
    }
}

std::string utf8_to_cp437(std::string_view utf8)
{
    std::string out;
    Cp437Encoder encoder;
    encoder.encode(utf8, out);
    // A character cut off at the very end is unknown too.
    encoder.encode(std::string_view("\n", 1), out);
    // The newline above always adds exactly one byte of its own, after the '?' of an unfinished
    // character if there was one, so this removes just that newline and is valid for an empty text
    // too.
    out.pop_back();
    return out;
}

std::string cp437_to_utf8(std::string_view cp437)
{
    std::string out;
    // Each byte gives one to three bytes of UTF-8, as the highest character in the table is
    // U+25A0.
    for (unsigned char c : cp437) append_utf8(out, cp437_char(c));
    return out;
}

}  // namespace karven::host
