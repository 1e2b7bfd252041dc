// The character sets of terminals.  Inside the host every text is UTF-8;
// a terminal that speaks code page 437 gets its bytes translated at the edge
// (the transport), both ways.  The code page's upper half (0x80 to 0xFF:
// accented letters, box drawing, a few Greek letters and signs) is the
// table of charset.cpp; its lower half is ASCII, control codes included,
// since those bytes are controls on a terminal and not the glyphs a PC
// screen shows for them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace karven::host {

enum class Charset { utf8, cp437 };

// "utf8" / "cp437": the names kept in host.db.
const char *charset_name(Charset charset);
std::optional<Charset> charset_from_name(std::string_view name);

// The Unicode character of a CP437 byte.
char32_t cp437_char(unsigned char byte);
// The CP437 byte of a character, or nullopt when the code page lacks it.
std::optional<unsigned char> cp437_byte(char32_t ch);

// Appends the UTF-8 form of ch to out.
void append_utf8(std::string &out, char32_t ch);

// Characters of a UTF-8 text as a terminal counts columns: continuation
// bytes take none.  (No character here is double width.)
std::size_t utf8_columns(std::string_view text);

// UTF-8 to CP437 for a stream of text handed over in pieces: a character
// cut between two pieces is completed by the next one.  What the code page
// lacks, and bytes that are no UTF-8, become '?'.
class Cp437Encoder {
public:
    void encode(std::string_view utf8, std::string &out);

private:
    std::array<unsigned char, 4> seq_{};
    std::uint8_t have_ = 0, need_ = 0;
    char32_t ch_ = 0;
};

// A whole text at once (no piece left over).
std::string utf8_to_cp437(std::string_view utf8);
std::string cp437_to_utf8(std::string_view cp437);

}  // namespace karven::host
