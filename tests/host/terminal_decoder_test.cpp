// The telnet path's byte decoding without a socket: every input is fed
// whole, cut in two at every byte, and one byte per read, and each way must
// give the same lines, the same bytes back and the same terminal.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/terminal/line_editor.h"
#include "server/terminal/terminal_decoder.h"
#include "tests/host/read_cuts.h"

using karven::host::EchoMode;
using karven::host::terminal::LineEditor;
using karven::host::terminal::TerminalDecoder;
using namespace std::string_literals;

namespace {

// Feeds literal byte strings to TerminalDecoder and LineEditor and compares the exact bytes and
// lines that come out. Input goes in through receive, which also answers telnet options; next_line
// then decodes what is waiting up to one line end and writes the echo, so it has to run before
// typed text counts as shown. Host text enters through write_text or write_notice and shares the
// output buffer with the echo, which is why several tests clear that buffer just before the step
// they check.
const std::string do_echo = "\xff\xfd\x01"s;  // IAC DO ECHO: the host may echo

struct Result {
    std::vector<std::string> lines;
    std::string out;
    int width = 0, height = 0;
    std::string type;
    bool ok = true;
    // Compares every field, so a cut that changes only the terminal size or the error flag fails
    // too.
    bool operator==(const Result &) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// the namespace of Result.
void PrintTo(const Result &r, std::ostream *os)
{
    *os << "lines " << testing::PrintToString(r.lines) << ", out " << testing::PrintToString(r.out) << ", " << r.width
        << "x" << r.height << " " << r.type << (r.ok ? "" : ", protocol error");
}

// A decoder of its own for each call keeps state from passing between two ways of cutting.
// Complete lines are drained after each read, while an unfinished one waits in the decoder for the
// next read. A failed receive is remembered in ok, and the remaining reads still go in.
Result drive(const std::vector<std::string_view> &reads, EchoMode mode = EchoMode::on, int max_len = 0)
{
    TerminalDecoder d;
    d.set_echo(mode, '*', max_len);
    Result r;
    std::string line;
    for (std::string_view chunk : reads) {
        if (!d.receive(chunk.data(), chunk.size())) r.ok = false;
        while (d.next_line(line, SIZE_MAX)) r.lines.push_back(std::exchange(line, {}));
    }
    r.out = d.output();
    r.width = d.terminal().width;
    r.height = d.terminal().height;
    r.type = d.terminal().type;
    return r;
}

using karven::host_test::cuts;
using karven::host_test::describe;

struct Case {
    const char *name;
    std::string input;
    std::vector<std::string> lines;
    std::string echo = "";  // bytes the output must hold (echo on: input begins with DO ECHO)
    int width = 80, height = 24;
    std::string type = "";
    EchoMode mode = EchoMode::on;
    // Counts characters, not bytes. With 3, "abc", a delete and the two-byte u-umlaut fill the
    // line again, so the "d" after them is neither stored nor echoed.
    int max_len = 0;  // of secret echo
};

TEST(TerminalDecoder, EveryInputGivesTheSameAtEveryCut)
{
    // One byte short of the 255 a line holds: a two-byte character no longer fits and is dropped
    // whole, yet the "b" after it still takes the last place.
    const std::string a254(254, 'a');
    // Literals are split after a hex escape where the next letter would be read as another hex
    // digit, and the s suffix keeps embedded NULs. Window sizes are two big-endian 16-bit numbers:
    // 00 64 00 28 is 100 by 40. In the row past the largest, 01 2c is 300, and ff ff 00 unescapes
    // to ff 00, or 65280, so both become 255. In "ghi\r\r\n" the first CR ends "ghi", and the CR
    // LF after it is one empty line.
    const Case cases[] = {
        {"CR LF", "abc\r\ndef\r\n", {"abc", "def"}},
        {"CR NUL", "abc\r\0def\r\0"s, {"abc", "def"}},
        {"bare CR, bare LF, CR CR LF", "abc\rdef\nghi\r\r\n", {"abc", "def", "ghi", ""}},
        {"empty lines", "\n\n", {"", ""}},
        {"IAC IAC is one data byte",
         "a\xff\xff"s
         "b\r\n",
         {"a\xff"s
          "b"}},
        {"erase character", "abx\xff\xf7\r\n", {"ab"}},
        {"erase line",
         "abc\xff\xf8"s
         "d\r\n",
         {"d"}},
        {"control-U erases the line",
         "abc\x15"s
         "d\r\n",
         {"d"}},
        {"a NOP between letters",
         "a\xff\xf1"s
         "b\r\n",
         {"ab"}},
        {"backspace and delete",
         "abc\b\x7f"s
         "d\r\n",
         {"ad"}},
        {"options asked for and refused",
         "\xff\xfb\x1f\xff\xfd\x2a\xff\xfb\x2b"s
         "x\r\n",
         {"x"}},
        {"window size", "\xff\xfa\x1f\x00\x64\x00\x28\xff\xf0"s, {}, "", 100, 40},
        {"window size with IAC IAC, past the largest", "\xff\xfa\x1f\x01\x2c\xff\xff\x00\xff\xf0"s, {}, "", 255, 255},
        {"a zero in the window size keeps the old value", "\xff\xfa\x1f\x00\x00\x00\x32\xff\xf0"s, {}, "", 80, 50},
        {"window size around a line",
         "a\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0"s
         "b\r\n",
         {"ab"},
         "",
         80,
         25},
        {"terminal type", "\xff\xfa\x18\x00xterm-256color\xff\xf0"s, {}, "", 80, 24, "xterm-256color"},
        {"terminal type, printable only", "\xff\xfa\x18\x00VT\x01 100\xff\xf0"s, {}, "", 80, 24, "VT100"},
        {"escape sequences", "a\x1b[A\x1b[1;5Cb\x1bOBc\r\n", {"abc"}},
        {"Enter ends a broken escape sequence", "a\x1b\r\nb\x1b[1\r\n", {"a", "b"}},
        {"UTF-8",
         "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80\r\n",
         {"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80"}},
        {"C1 bytes",
         "a\x9b"
         "2Jb\x85"
         "c\x80\x9f\r\n",
         {"a2Jbc"}},
        {"C1 codes in UTF-8",
         "a\xc2\x9b"
         "b\xc2\x80\xc2\x9f"
         "c\xc2\xa0\r\n",
         {"abc\xc2\xa0"}},
        {"broken UTF-8 loses its C1 bytes",
         "\xe2\x82"
         "x\xc3\r\n",
         {"\xe2x\xc3"}},
        {"overlong forms and surrogates",
         "\xe0\x82\x9b"
         "a\xc0\x9b"
         "b\xed\xa0\x80\r\n",
         {"\xe0"
          "a\xc0"
          "b\xed\xa0"}},
        {"8-bit text", "\xe4\xf6\xfc\xa0\r\n", {"\xe4\xf6\xfc\xa0"}},
        {"backspace takes a whole character",
         "a\xc3\xbc\x7f"
         "b\xe2\x82\xac\b\r\n",
         {"ab"}},
        {"echo",
         do_echo + "ab\x7f"
                   "c\r\n",
         {"ac"},
         "ab\b \bc\r\n"},
        {"echo of UTF-8, none of C1 or keys",
         do_echo + "\xc3\xbc\x9b\xc2\x85\x1b[D!\r\n",
         {"\xc3\xbc!"},
         "\xc3\xbc!\r\n"},
        {"secret echo", do_echo + "pw\xc3\xbc\r\n", {"pw\xc3\xbc"}, "***\r\n", 80, 24, "", EchoMode::secret},
        {"secret echo up to its length",
         do_echo + "abc\x7f\xc3\xbc"
                   "d\r\n",
         {"ab\xc3\xbc"},
         "***\b \b*\r\n",
         80,
         24,
         "",
         EchoMode::secret,
         3},
        {"no echo", do_echo + "abc\r\n", {"abc"}, "", 80, 24, "", EchoMode::off},
        {"a line past the limit", std::string(300, 'a') + "\r\n", {std::string(255, 'a')}},
        {"a character without room is dropped whole",
         a254 + "\xc3\xbc"
                "b\r\n",
         {a254 + "b"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The uncut run is checked against the table first and then serves as the reference for
        // the cuts, so a mismatch below points at a read boundary.
        Result whole = drive({c.input}, c.mode, c.max_len);
        EXPECT_TRUE(whole.ok);
        EXPECT_EQ(whole.lines, c.lines);
        EXPECT_NE(whole.out.find(c.echo), std::string::npos) << testing::PrintToString(whole.out);
        // Replies to options may still be in the output, so the check looks for the typed text
        // instead of expecting no bytes.
        if (c.mode == EchoMode::off) {
            EXPECT_EQ(whole.out.find("abc"), std::string::npos);
        }
        EXPECT_EQ(whole.width, c.width);
        EXPECT_EQ(whole.height, c.height);
        EXPECT_EQ(whole.type, c.type);
        for (const auto &reads : cuts(c.input)) EXPECT_EQ(drive(reads, c.mode, c.max_len), whole) << describe(reads);
    }
}

TEST(TerminalDecoder, NegotiatesItsOptionsAndAsksForTheTerminalType)
{
    TerminalDecoder d;
    d.negotiate();
    // In order: WILL ECHO, WILL SUPPRESS-GO-AHEAD, DO NAWS (window size) and DO TERMINAL-TYPE.
    EXPECT_EQ(d.output(), "\xff\xfb\x01\xff\xfb\x03\xff\xfd\x1f\xff\xfd\x18");
    d.output().clear();
    std::string will_ttype = "\xff\xfb\x18";
    ASSERT_TRUE(d.receive(will_ttype.data(), will_ttype.size()));
    EXPECT_EQ(d.output(), "\xff\xfa\x18\x01\xff\xf0"s);  // SB TTYPE SEND
    EXPECT_FALSE(d.take_terminal_change());

    std::string naws = "\xff\xfa\x1f\x00\x64\x00\x28\xff\xf0"s;
    ASSERT_TRUE(d.receive(naws.data(), naws.size()));
    // Taking the change also clears it, so the call right after returns false.
    EXPECT_TRUE(d.take_terminal_change());
    EXPECT_FALSE(d.take_terminal_change());
}

TEST(TerminalDecoder, OneLinePerCallAndNoEchoPastTheOutputLimit)
{
    TerminalDecoder d;
    std::string in = do_echo + "one\r\ntwo\r\nthree";
    ASSERT_TRUE(d.receive(in.data(), in.size()));
    std::string line;
    ASSERT_TRUE(d.next_line(line, SIZE_MAX));
    EXPECT_EQ(line, "one");
    // Decoding stopped at the end of "one"; the other two words are still waiting and have not
    // been echoed.
    EXPECT_TRUE(d.input_pending());

    // A client that does not read: the output is over the limit, so
    // nothing more is decoded (nor echoed) until it drains.
    d.output().assign(100, 'x');
    EXPECT_FALSE(d.next_line(line, 50));
    EXPECT_TRUE(d.input_pending());
    EXPECT_EQ(d.output(), std::string(100, 'x'));

    d.output().clear();
    line.clear();
    ASSERT_TRUE(d.next_line(line, 50));
    EXPECT_EQ(line, "two");
    // "three" has no line end: it is decoded and echoed, which empties the pending input, but no
    // line is returned.
    EXPECT_FALSE(d.next_line(line, 50));
    EXPECT_FALSE(d.input_pending());
    EXPECT_EQ(d.output(), "two\r\nthree");
}

// libtelnet drops a subnegotiation past its buffer rather than hold it all;
// the stream goes on, and the dropped bytes never make a window size.
TEST(TerminalDecoder, AnOversizedSubnegotiationIsDroppedAndTheLineGoesOn)
{
    TerminalDecoder d;
    std::string flood = "\xff\xfa\x1f"s + std::string(100000, '\x01') +
                        "\xff\xf0"
                        "abc\r\n"s;
    ASSERT_TRUE(d.receive(flood.data(), flood.size()));
    std::string line;
    ASSERT_TRUE(d.next_line(line, SIZE_MAX));
    EXPECT_EQ(line, "abc");
    // Had the flood been taken as a size, 01 01 would be 257 and the width 255 instead of the
    // default 80.
    EXPECT_EQ(d.terminal().width, 80);
}

TEST(TerminalDecoder, HostTextGetsCrLfAndEscapedIacAcrossWrites)
{
    // CR, LF and CR LF each count as one line end, but LF CR is two. An LF is swallowed only
    // directly after a CR, and that must be remembered from one write to the next: "a\r" then
    // "\nb" gives one line end, "a\r" then "\r\n" gives two.
    struct {
        std::vector<std::string> writes;
        std::string out;
    } cases[] = {
        {{"a\rb\nc\r\nd"}, "a\r\nb\r\nc\r\nd"},
        {{"a\r", "\nb"}, "a\r\nb"},  // one CR LF split across two writes
        {{"a\r", "\r\n"}, "a\r\n\r\n"},
        {{"\xff"}, "\xff\xff"},
        {{"ab", "c\xff"
                "d\r"},
         "abc\xff\xff"
         "d\r\n"},  // what was written before stays
        {{"a\n\rb\r\r\nc"}, "a\r\n\r\nb\r\n\r\nc"},
    };
    for (auto &c : cases) {
        TerminalDecoder d;
        for (auto &w : c.writes) d.write_text(w);
        EXPECT_EQ(d.output(), c.out) << testing::PrintToString(c.writes);
    }
}

TEST(TerminalDecoder, TextArrivingWhileTheUserTypesRedrawsPromptAndLine)
{
    TerminalDecoder d;
    std::string typed = do_echo + "wh";
    ASSERT_TRUE(d.receive(typed.data(), typed.size()));
    d.write_text("Menu: ");
    std::string line;
    EXPECT_FALSE(d.next_line(line, SIZE_MAX));
    d.output().clear();

    d.write_text("Bob is here.\r");
    // Eight columns are blanked, six for "Menu: " and two for "wh"; after the line end both are
    // drawn again.
    EXPECT_EQ(d.output(), "\r" + std::string(8, ' ') + "\rBob is here.\r\nMenu: wh");
    d.output().clear();

    d.set_echo(EchoMode::secret, '#', 0);
    d.write_text("x");  // no line end: the prompt is not written again
    // The typed letters are redrawn under the echo mode now in force, so "wh" comes back as two
    // masks.
    EXPECT_EQ(d.output(), "\r" + std::string(8, ' ') + "\rx##");
    d.output().clear();

    d.discard_partial_input();
    // One backspace, space, backspace for each of the two masks; the host's "x" before them stays.
    EXPECT_EQ(d.output(), "\b \b\b \b");
}

// A notice (text the user did not ask for) gets a line of its own, and the
// prompt and whatever he half typed are drawn again under it: into an empty
// line, into a half-typed one, several in a row, and into output cut short.
TEST(TerminalDecoder, ANoticeTakesALineOfItsOwnAndThePromptComesBack)
{
    // Blanks are counted in columns of the current line only. The coloured prompt also needs just
    // six, though its redraw repeats the colour bytes, and "Name  Where\rann   ma" needs eight,
    // for the part after the CR.
    const std::string erase_prompt = "\r" + std::string(6, ' ') + "\r";  // "Menu: "
    struct Case {
        const char *name;
        std::string typed;                // after DO ECHO
        std::vector<std::string> before;  // host text before the notices
        std::vector<std::string> notices;
        std::string out;  // the bytes of the notices
    } cases[] = {
        {"an empty line at the prompt",
         "",
         {"Menu: "},
         {"*** gina has logged on.\r"},
         erase_prompt + "*** gina has logged on.\r\nMenu: "},
        {"a half-typed line",
         "wh",
         {"Menu: "},
         {"*** gina has logged on.\r"},
         "\r" + std::string(8, ' ') + "\r*** gina has logged on.\r\nMenu: wh"},
        {"several in a row",
         "",
         {"Menu: "},
         {"<ann> hi\r", "<bob> hello\r", "\r*** note from ann\r"},
         erase_prompt + "<ann> hi\r\nMenu: " + erase_prompt + "<bob> hello\r\nMenu: " + erase_prompt +
             "\r\n*** note from ann\r\nMenu: "},
        {"a notice without a line end", "", {"Menu: "}, {"beep"}, erase_prompt + "beep\r\nMenu: "},
        {"a byte 0xFF", "", {"Menu: "}, {"\xff!\r"}, erase_prompt + "\xff\xff!\r\nMenu: "},
        {"nothing on the line", "", {"done.\r"}, {"<ann> hi\r"}, "<ann> hi\r\n"},
        {"output cut short",
         "",
         {"Name  Where\rann   ma"},
         {"<bob> hi\r"},
         "\r" + std::string(8, ' ') + "\r<bob> hi\r\nann   ma"},
        {"colour in the prompt takes no column",
         "",
         {"\x1b[1;32mMenu: \x1b[0m"},
         {"hi\r"},
         erase_prompt + "hi\r\n\x1b[1;32mMenu: \x1b[0m"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TerminalDecoder d;
        const std::string typed = do_echo + c.typed;
        ASSERT_TRUE(d.receive(typed.data(), typed.size()));
        std::string line;
        for (const std::string &b : c.before) d.write_text(b);
        // No line is complete yet, but the call has to come before the output is cleared: it
        // echoes the typed letters, which makes them part of the line the notice must erase.
        EXPECT_FALSE(d.next_line(line, SIZE_MAX));
        d.output().clear();
        for (const std::string &n : c.notices) d.write_notice(n);
        EXPECT_EQ(d.output(), c.out);
    }
}

// Own output after a notice goes on where it was cut.
TEST(TerminalDecoder, OutputCutByANoticeGoesOnUnderIt)
{
    TerminalDecoder d;
    d.write_text("ann   ma");
    d.write_notice("<bob> hi\r");
    d.write_text("in menu\r");
    // The eight columns of "ann   ma" are erased and drawn again under the notice, so the "in
    // menu" that follows completes the word "main".
    EXPECT_EQ(d.output(), "ann   ma\r" + std::string(8, ' ') + "\r<bob> hi\r\nann   main menu\r\n");
}

// Each C1 code, raw and as UTF-8, between two letters; the same byte as
// the continuation of another character stays.
TEST(LineEditor, RemovesEveryC1CodeRawAndInUtf8)
{
    // Returns the finished line and its echo as soon as feed reports a line end; input that never
    // ends a line yields "(no line)", which matches none of the expected values.
    auto typed = [](const std::string &bytes) {
        LineEditor e;
        e.set_echoing(true);
        std::string echo, line;
        for (unsigned char c : bytes)
            if (e.feed(c, echo, line)) return std::pair(line, echo);
        return std::pair(std::string("(no line)"), echo);
    };
    for (int code = 0x80; code <= 0x9f; ++code) {
        SCOPED_TRACE(code);
        const char b = static_cast<char>(code);
        EXPECT_EQ(typed("x"s + b + "y\r"), std::pair("xy"s, "xy\r\n"s));
        // C2 followed by a byte from 80 to 9f encodes the code point of that same value, so C2 85
        // is U+0085 and both bytes must go. After D0 the same 85 belongs to U+0405, a letter, and
        // has to stay in the line and in the echo.
        EXPECT_EQ(typed("x\xc2"s + b + "y\r"), std::pair("xy"s, "xy\r\n"s));
        std::string cyrillic = "\xd0"s + b;  // U+0400 to U+041F
        EXPECT_EQ(typed("x" + cyrillic + "y\r"), std::pair("x" + cyrillic + "y", "x" + cyrillic + "y\r\n"));
    }
}

}  // namespace
