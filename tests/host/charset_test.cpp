// The CP437 code page and the translation at the terminal's edge: the table
// itself, text going out (box drawing and accented letters as the code page
// has them, '?' for what it lacks) and keys coming in (a CP437 byte reaches
// the line editor as its UTF-8 character, and erase takes one character).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "server/terminal/terminal_decoder.h"
#include "server/text/charset.h"

using namespace karven::host;
using karven::host::terminal::TerminalDecoder;
using namespace std::string_literals;

namespace {

const std::string do_echo = "\xff\xfd\x01"s;

TEST(Cp437, TheTableIsACodePageBothWays)
{
    std::set<char32_t> seen;
    for (int b = 0; b < 256; ++b) {
        const char32_t ch = cp437_char(static_cast<unsigned char>(b));
        EXPECT_TRUE(seen.insert(ch).second) << "byte " << b << " repeats a character";
        EXPECT_EQ(cp437_byte(ch), static_cast<unsigned char>(b)) << "byte " << b;
        if (b < 0x80) {
            EXPECT_EQ(ch, char32_t(b));
        } else {
            EXPECT_TRUE(ch >= 0xA0 && (ch < 0xD800 || ch > 0xDFFF)) << "byte " << b;
        }
    }
    const std::pair<unsigned char, char32_t> known[] = {
        {0x80, U'Ç'}, {0x81, U'ü'}, {0x84, U'ä'}, {0x8E, U'Ä'}, {0x94, U'ö'}, {0x99, U'Ö'},
        {0x9A, U'Ü'}, {0xE1, U'ß'}, {0x9C, U'£'}, {0xB3, U'│'}, {0xC4, U'─'}, {0xDA, U'┌'},
        {0xBF, U'┐'}, {0xC0, U'└'}, {0xD9, U'┘'}, {0xC9, U'╔'}, {0xCD, U'═'}, {0xBA, U'║'},
        {0xB0, U'░'}, {0xDB, U'█'}, {0xE3, U'π'}, {0xF8, U'°'}, {0xFD, U'²'}, {0xFF, U'\u00A0'},
    };
    for (auto [byte, ch] : known) EXPECT_EQ(cp437_char(byte), ch) << "byte " << int(byte);
}

TEST(Cp437, TextGoesOutAsTheCodePageHasIt)
{
    const struct {
        std::string utf8, cp437;
    } cases[] = {
        {"Grüße aus Köln", "Gr\x81\xe1"
                           "e aus K\x94ln"},
        {"┌──┐│└┘", "\xda\xc4\xc4\xbf\xb3\xc0\xd9"},
        {"5 € – “x” 😀", "5 ? ? ?x? ?"},                // what the code page lacks
        {"a\xc3(b\xff\xe2\x94", "a?(b??"},             // bytes that are no UTF-8, a character cut at the end
        {"\xed\xa0\x80|\xc0\xaf", "???|??"},           // a surrogate, an overlong form
        {"\x1b[1mbold\x1b[0m", "\x1b[1mbold\x1b[0m"},  // ASCII as it is
    };
    for (auto &c : cases) EXPECT_EQ(utf8_to_cp437(c.utf8), c.cp437) << c.utf8;
    EXPECT_EQ(cp437_to_utf8("Gr\x81\xe1"
                            "e \xc4\xda\xb3"),
              "Grüße ─┌│");

    // Cut anywhere between two pieces, a character is still one byte.
    const std::string text = "ä─😀x";
    for (std::size_t at = 0; at <= text.size(); ++at) {
        Cp437Encoder e;
        std::string out;
        e.encode(std::string_view(text).substr(0, at), out);
        e.encode(std::string_view(text).substr(at), out);
        EXPECT_EQ(out, "\x84\xc4?x") << "cut at " << at;
    }
}

TEST(Cp437, ADecoderSpeaksItBothWays)
{
    TerminalDecoder d;
    d.set_charset(Charset::cp437);
    d.write_text("Grüße\r┌─┐ \u00a0");
    EXPECT_EQ(d.output(), "Gr\x81\xe1"
                          "e\r\n\xda\xc4\xbf \xff\xff");  // NBSP is 0xFF: IAC IAC on the wire
    d.output().clear();

    // ä ö ü typed, ü erased (one character, one "\b \b"), ß typed.
    const std::string keys = do_echo + "\x84\x94\x81\b\xe1\r\n";
    for (std::size_t at = 0; at <= keys.size(); ++at) {
        TerminalDecoder t;
        t.set_charset(Charset::cp437);
        std::string line, got;
        t.receive(keys.data(), at);
        while (t.next_line(line, SIZE_MAX)) got = line;
        t.receive(keys.data() + at, keys.size() - at);
        while (t.next_line(line, SIZE_MAX)) got = line;
        EXPECT_EQ(got, "äöß") << "cut at " << at;
        const std::string out = t.output();
        EXPECT_NE(out.find("\x84\x94\x81\b \b\xe1\r\n"), std::string::npos) << "cut at " << at;
    }
}

TEST(Cp437, AUtf8DecoderErasesOneCharacterAndRedrawsByColumns)
{
    TerminalDecoder d;
    const std::string keys = do_echo + "a─ä\b\b\r";
    d.receive(keys.data(), keys.size());
    std::string line;
    ASSERT_TRUE(d.next_line(line, SIZE_MAX));
    EXPECT_EQ(line, "a");
    d.output().clear();

    // A prompt and a typed line of two-byte characters are blanked by their
    // columns, not their bytes.
    const std::string more = "öü";
    d.write_text("Wähle: ");
    d.receive(more.data(), more.size());
    EXPECT_FALSE(d.next_line(line, SIZE_MAX));
    d.output().clear();
    d.write_text("Hi\r");
    EXPECT_EQ(d.output(), "\r" + std::string(9, ' ') + "\rHi\r\nWähle: öü");
}

}  // namespace
