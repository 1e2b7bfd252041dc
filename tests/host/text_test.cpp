// Text, time and input helpers of the host API, and the profanity rating.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "module_api/services.h"
#include "server/common/common.h"
#include "server/common/test_clock.h"
#include "server/text/printable.h"
#include "server/text/text.h"

using karven::host::pack_date;
using karven::host::pack_time;
using karven::host::StartupError;

namespace {

// samend takes the longer text first, so the loop hands it b before a, while the other three get a
// and then b. The rows also fix what a null pointer means: it compares as the empty text, so null
// against "" gives 1 four times and "x" against null gives 0 four times.
TEST(TextCompare, CaseInsensitiveComparisons)
{
    struct Case {
        const char *a, *b;
        int as, to, end, in;  // sameas(a,b), sameto(a,b), samend(b,a), samein(a,b)
    };
    const Case cases[] = {
        {"abc", "ABC", 1, 1, 1, 1},  {"ab", "ABC", 0, 1, 0, 1},
        {"bc", "ABC", 0, 0, 1, 1},   {"b", "ABC", 0, 0, 0, 1},
        {"abcd", "ABC", 0, 0, 0, 0}, {"", "ABC", 0, 1, 1, 1},
        {"", "", 1, 1, 1, 1},        {nullptr, "", 1, 1, 1, 1},
        {"x", nullptr, 0, 0, 0, 0},  {"config", "myCONFIGword", 0, 0, 0, 1},
    };
    for (const Case &c : cases) {
        const std::string what = std::string(c.a ? c.a : "(null)") + " / " + (c.b ? c.b : "(null)");
        EXPECT_EQ(sameas(c.a, c.b), c.as) << what;
        EXPECT_EQ(sameto(c.a, c.b), c.to) << what;
        EXPECT_EQ(samend(c.b, c.a), c.end) << what;
        EXPECT_EQ(samein(c.a, c.b), c.in) << what;
    }
    EXPECT_EQ(samend("Deutsch/RIP", "/rip"), 1);
}

TEST(TextCompare, Patterns)
{
    struct Case {
        const char *s, *pattern;
        int ignore_case, expected;
    };
    // "abcbcd" against "a*bcd" needs a second try: after the first "bc" comes b instead of d, so
    // the star must grow over "bc" before the tail fits. The long run of a's cannot match the
    // final c, and a matcher that tried every split between the nine stars would take very long to
    // say so.
    const Case cases[] = {
        {"sau:info", "sau:info", 1, 1},
        {"SAU:INFO", "sau:info", 1, 1},
        {"SAU:INFO", "sau:info", 0, 0},
        {"sau:info", "sau:*", 1, 1},
        {"sau:", "sau:*", 1, 1},
        {"sau:info", "s?u:i?fo", 1, 1},
        {"sau:inf", "s?u:i?fo", 1, 0},
        {"abcbcd", "a*bcd", 1, 1},
        {"abcbce", "a*bcd", 1, 0},
        {"anything", "*", 1, 1},
        {"", "*", 1, 1},
        {"", "?", 1, 0},
        {"", "", 1, 1},
        {"a", "", 1, 0},
        {"aXbYc", "a*b*c", 1, 1},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "a*a*a*a*a*a*a*a*a*c", 1, 0},
        {nullptr, "*", 1, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(samepatu(c.s, c.pattern, c.ignore_case), c.expected) << (c.s ? c.s : "(null)") << " ~ " << c.pattern;
}

// printable_text drops control characters and whole escape sequences, except for the control bytes
// named in keep. The hard part is 0x80 to 0x9F: such a byte is a control when it stands alone or
// as a two-byte UTF-8 character, yet belongs to the text inside a longer whole character.
TEST(PrintableText, ControlsGoAndTheRestStays)
{
    struct Case {
        std::string in, keep, out;
    };
    // Some literals are split after a hex escape because \x swallows every hex digit that follows:
    // "\x07del" would read the d and e as part of the number.
    const Case cases[] = {
        {"he\x9b"
         "2J",
         "", "he2J"},  // a raw 8-bit CSI
        {"a\xc2\x9b"
         "b\xc2\x85"
         "c",
         "", "abc"},                                                     // U+009B and U+0085 in UTF-8
        {"w\xc3\xb6rld \xe2\x82\xac", "", "w\xc3\xb6rld \xe2\x82\xac"},  // other UTF-8 stays whole
        {"\x1b[31mred\x1b[0m \x1bOA", "", "red "},                       // escape sequences, arrow keys
        {"tab\tbell\x07"
         "del\x7f",
         "", "tabbelldel"},                                    // C0 and DEL
        {"id\x01key\x01", "\x01", "id\x01key\x01"},            // a kept separator
        {"8-bit \xe9t\xe9 \xc3", "", "8-bit \xe9t\xe9 \xc3"},  // broken UTF-8 of 0xA0 and up, kept byte by byte
        {"\xe2\x82\x9b", "", "\xe2\x82\x9b"},                  // 0x9B inside a whole character is no control
        {"\xe2\x9b", "", "\xe2"},                              // a character broken off: its C1 byte goes
    };
    for (const Case &c : cases)
        EXPECT_EQ(karven::host::printable_text(c.in, c.keep), c.out) << testing::PrintToString(c.in);
}

TEST(PlainText, TerminalLayoutBecomesPlainLines)
{
    struct Case {
        std::string in, keep, out;
    };
    // The NUL row gives its length, 4, because a string built from the bare literal would end
    // after the n and test nothing.
    const Case cases[] = {
        {"\rone\rtwo\r", "", "\none\ntwo\n"},                           // the module's own line ends
        {"a\r\nb\nc\n\n", "", "a\nb\nc\n\n"},                           // CR LF is one line end, LF LF two
        {"\x1b[1;35mUsers:\x1b[0m\r  Bob\r", "", "Users:\n  Bob\n"},    // colours go
        {"\x1b[1;31m\rred", "", "\nred"},                               // a line end ends a broken sequence
        {"\x0cpage\x07\x08!", "", "page!"},                             // form feed, bell, backspace
        {"id\x01\tkey\x01", std::string("\x01\t"), "id\x01\tkey\x01"},  // a format's own controls stay
        {std::string("n\0ul", 4), "", "nul"},                           // a client never sees a NUL
        {"w\xc3\xb6rld\xc2\x9b"
         "2J",
         "", "w\xc3\xb6rld2J"},  // UTF-8 stays, C1 goes
    };
    for (const Case &c : cases)
        EXPECT_EQ(karven::host::plain_text(c.in, c.keep), c.out) << testing::PrintToString(c.in);
}

TEST(TextCopy, CopiesStayWithinTheirSize)
{
    char buf[8];
    // The filling makes an overrun visible: the first byte that must stay untouched, index 5 after
    // a copy of size 5 and index 6 after a field of 6, still has to read '#'.
    std::memset(buf, '#', sizeof buf);
    stzcpy(buf, "abcdefghij", 5);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(buf[5], '#');
    stzcpy(buf, nullptr, 5);
    EXPECT_STREQ(buf, "");
    stzcpy(buf, "x", 0);  // nothing written
    EXPECT_STREQ(buf, "");

    std::memset(buf, '#', sizeof buf);
    c2bcpy(buf, "abc", 6);  // a field: zero padded, no NUL needed
    EXPECT_EQ(std::string(buf, 6), std::string("abc\0\0\0", 6));
    EXPECT_EQ(buf[6], '#');
    // Eight characters into a field of six fill it without a NUL. buf then holds no NUL at all, so
    // it must be read by length and not as a C string.
    c2bcpy(buf, "abcdefgh", 6);
    EXPECT_EQ(std::string(buf, 6), "abcdef");
    EXPECT_EQ(buf[6], '#');

    const char field[6] = {'a', 'b', 'c', 'd', 'e', 'f'};  // no NUL in the field
    b2ccpy(buf, field, 6);
    EXPECT_STREQ(buf, "abcde");
    b2ccpy(buf, "ab", 6);
    EXPECT_STREQ(buf, "ab");
}

TEST(TextNumbers, DecimalTextsKeepSeveralResults)
{
    // All three results are fetched before the first is compared. With one shared buffer each of
    // them would read "2147483647", so a result has to outlive at least two later calls.
    const char *a = l2as(0), *b = l2as(-123456789L), *c = l2as(2147483647L);
    EXPECT_STREQ(a, "0");
    EXPECT_STREQ(b, "-123456789");
    EXPECT_STREQ(c, "2147483647");
}

// ---- dates and times ---------------------------------------------------------------------

TEST(PackedDates, TextsAtTheEdges)
{
    struct Case {
        int year, month, day;
        const char *text;
    };
    // 1980 is year 0 of the packed form and 2107 is year 127, the most that seven bits hold. The
    // text has two digits for the year, so 2107 prints as "07", just as 2007 would.
    const Case cases[] = {
        {1980, 1, 1, "01/01/80"},  {1999, 12, 31, "12/31/99"}, {2000, 1, 1, "01/01/00"},
        {2024, 2, 29, "02/29/24"}, {2027, 1, 3, "01/03/27"},   {2107, 12, 31, "12/31/07"},
    };
    for (const Case &c : cases) {
        const int d = pack_date(c.year, c.month, c.day);
        EXPECT_STREQ(ncdate(d), c.text);
        // The packed date keeps the day in the low five bits, the month in the next four and the
        // years since 1980 above them. 2027-01-03 gives 47 * 512 + 1 * 32 + 3 = 24099.
        EXPECT_EQ(d & 0x1F, c.day);
        EXPECT_EQ((d >> 5) & 0x0F, c.month);
        EXPECT_EQ(d >> 9, c.year - 1980);
    }
    EXPECT_EQ(pack_date(2027, 1, 3), (47 << 9) | (1 << 5) | 3);
    const char *first = ncdate(pack_date(2001, 2, 3)), *second = ncdate(pack_date(2004, 5, 6));
    EXPECT_STREQ(first, "02/03/01");  // one printf may use two results
    EXPECT_STREQ(second, "05/06/04");
}

TEST(PackedDates, TimeTexts)
{
    EXPECT_STREQ(nctime(pack_time(0, 0, 0)), "00:00:00");
    EXPECT_STREQ(nctime(pack_time(23, 59, 59)), "23:59:58");  // two-second resolution
    EXPECT_STREQ(nctime(pack_time(12, 5, 7)), "12:05:06");
    EXPECT_EQ(pack_time(23, 59, 58), (23 << 11) | (59 << 5) | 29);
}

TEST(PackedDates, DayCountsSince1980)
{
    struct Case {
        int y1, m1, d1, y2, m2, d2;
        long days;  // cofdat(second) - cofdat(first)
    };
    // The February rows probe the leap years: 1980 and 2000 have a 29th and give 2, 1981 and 2100
    // have none and give 1, 2100 being a century not divisible by 400. The last row is 47 * 365 +
    // 12 leap days + 2 = 17169.
    const Case cases[] = {
        {1980, 1, 1, 1980, 1, 1, 0},     {1980, 1, 1, 1980, 1, 31, 30}, {1980, 2, 28, 1980, 3, 1, 2},
        {1981, 2, 28, 1981, 3, 1, 1},    {2000, 2, 28, 2000, 3, 1, 2},  {2100, 2, 28, 2100, 3, 1, 1},
        {2024, 12, 31, 2025, 1, 1, 1},   {2026, 12, 1, 2027, 1, 3, 33}, {1980, 1, 1, 1981, 1, 1, 366},
        {1980, 1, 1, 2027, 1, 3, 17169},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cofdat(pack_date(c.y2, c.m2, c.d2)) - cofdat(pack_date(c.y1, c.m1, c.d1)), c.days)
            << c.y1 << "-" << c.m1 << "-" << c.d1 << " .. " << c.y2 << "-" << c.m2 << "-" << c.d2;
    EXPECT_EQ(cofdat(pack_date(1980, 1, 1)), 0);
    // a damaged record (month 0) still gives a day count near its year
    EXPECT_EQ(cofdat(pack_date(1990, 0, 1)), cofdat(pack_date(1990, 1, 1)));
}

// The host clock, fixed at a local time, gives today, now and the weekday.
class FixedClock : public ::testing::Test {
protected:
    // The clock is set through free functions and not held by the fixture, so a time left fixed
    // would carry over into later tests of the same process. TearDown runs also after a failed
    // assertion.
    void TearDown() override { karven::host::clock_release(); }
    void set(int year, int month, int day, int hour, int minute, int second)
    {
        std::tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        // -1 lets mktime work out whether summer time holds on that day; a fixed 0 would move the
        // clock by an hour in summer wherever it is observed.
        t.tm_isdst = -1;
        karven::host::clock_set(std::mktime(&t));
    }
};

TEST_F(FixedClock, TodayNowAndWeekday)
{
    struct Case {
        int y, m, d, hh, mm, ss, weekday;
    };
    const Case cases[] = {
        {2027, 1, 3, 12, 0, 0, 0},     {2027, 1, 9, 23, 59, 59, 6}, {2024, 2, 29, 0, 0, 1, 4},
        {1999, 12, 31, 23, 59, 58, 5}, {2000, 1, 1, 0, 0, 0, 6},
    };
    for (const Case &c : cases) {
        set(c.y, c.m, c.d, c.hh, c.mm, c.ss);
        EXPECT_EQ(today(), pack_date(c.y, c.m, c.d));
        EXPECT_EQ(now(), pack_time(c.hh, c.mm, c.ss));
        EXPECT_EQ(daytoday(), c.weekday) << c.y << "-" << c.m << "-" << c.d;
    }
    set(2027, 1, 31, 23, 59, 59);
    karven::host::clock_advance(1);
    EXPECT_EQ(today(), pack_date(2027, 2, 1));
    EXPECT_EQ(now(), 0);
    EXPECT_EQ(daytoday(), 1);
}

// ---- the parsed input line -------------------------------------------------------------------

void type_line(const std::string &line)
{
    // parsin works on the shared globals input and inplen, so both are set before it is called.
    // Clearing the whole buffer first keeps the tail of an earlier, longer line from staying
    // behind the new text.
    std::memset(input, 0, INPSIZ);
    stzcpy(input, line.c_str(), INPSIZ);
    inplen = static_cast<int>(std::strlen(input));
    parsin();
}

std::vector<std::string> words()
{
    std::vector<std::string> out;
    for (int i = 0; i < margc; ++i) out.emplace_back(margv[i]);
    return out;
}

// parsin ends each word with a NUL inside input itself, and margn[i] points at the one behind word
// i. rstrin has to bring back the exact separators, tabs included, so that input equals the typed
// line again.
TEST(ParsedInput, WordsAndTheirEndsRoundTrip)
{
    struct Case {
        const char *line;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"", {}},
        {"   ", {}},
        {"=qn", {"=qn"}},
        {"=Bob hello there", {"=Bob", "hello", "there"}},
        {"  lead  and\ttabs   trail  ", {"lead", "and", "tabs", "trail"}},
    };
    for (const Case &c : cases) {
        type_line(c.line);
        EXPECT_EQ(words(), c.words) << c.line;
        for (int i = 0; i < margc; ++i) {
            EXPECT_EQ(margn[i], margv[i] + std::strlen(margv[i])) << c.line;
            EXPECT_EQ(*margn[i], '\0');
        }
        rstrin();
        EXPECT_EQ(std::string(input), c.line);
        EXPECT_EQ(inplen, static_cast<int>(std::strlen(c.line)));
        // the rest of the line after a word, as handlers take it
        if (margc >= 2) {
            // margn still points behind the word after rstrin, so one step further begins the rest
            // of the line. With a single word that step could leave the text, hence the condition
            // above.
            EXPECT_NE(std::string(margn[0] + 1).find(c.words[1]), std::string::npos);
        }
    }
}

// The second parse has to undo the NULs of the first: otherwise the line would end after "=P" and
// margc would be 1 and not 4.
TEST(ParsedInput, ParsingTwiceAndAfterWritingNulsAgain)
{
    type_line("=P Bob Smith: hi");
    parsin();  // parsing again sees the whole line, not just the first word
    EXPECT_EQ(margc, 4);
    for (int i = 0; i < margc; ++i) *margn[i] = '\0';  // a handler terminates words itself
    rstrin();
    EXPECT_STREQ(input, "=P Bob Smith: hi");
    parsin();
    // margv[2] is "Smith:", so index 5 is the colon. parsin did not put this NUL there, and rstrin
    // turns it into a space: the colon is gone and two spaces stand before "hi".
    margv[2][5] = '\0';  // and cuts a ':' off a word
    rstrin();
    EXPECT_STREQ(input, "=P Bob Smith  hi");
}

TEST(ParsedInput, AModuleReplacingTheLineKeepsItsText)
{
    // The separators of this line must not be put back into the next one: its first space stood at
    // index 3, where the new text has its x.
    type_line("=UR this is a long line of text");
    // a handler rebuilds the line as if it were typed
    std::memset(input, 0, INPSIZ);
    std::strcpy(input, "/r x");
    inplen = 4;
    parsin();
    EXPECT_EQ(words(), (std::vector<std::string>{"/r", "x"}));
    rstrin();
    EXPECT_EQ(std::string(input, 8), std::string("/r x\0\0\0\0", 8));
}

TEST(ParsedInput, WordsBeyondTheLimitStayInTheLastWord)
{
    std::string line;
    for (int i = 0; i < MAXWRD + 5; ++i) line += std::to_string(i % 10) + (i % 2 ? " " : "\t");
    line += "  ";
    type_line(line);
    ASSERT_EQ(margc, MAXWRD);
    EXPECT_STREQ(margv[MAXWRD - 2], "2");
    // Five words are over the limit, so the last one holds six with their separators, less the
    // trailing blanks. The digits expected here fit a MAXWRD that ends in 4: word MAXWRD - 1 is
    // then a 3.
    EXPECT_STREQ(margv[MAXWRD - 1], "3 4\t5 6\t7 8");
    rstrin();
    EXPECT_EQ(std::string(input), line);
}

TEST(ParsedInput, AFullLineStaysInTheBuffer)
{
    const std::string line(INPSIZ + 20, 'a');
    std::memcpy(input, line.data(), INPSIZ);  // no NUL at all
    // The length claims more than the buffer has, and there is no NUL to stop at. parsin has to
    // limit both: the last character gives way to the NUL and INPSIZ - 1 remain.
    inplen = INPSIZ + 20;
    parsin();
    EXPECT_EQ(margc, 1);
    EXPECT_EQ(inplen, INPSIZ - 1);
    EXPECT_EQ(std::strlen(margv[0]), static_cast<std::size_t>(INPSIZ - 1));
}

TEST(Words, SkipLastAndItems)
{
    char text[] = "sau:gqn 1\x01"
                  "55";
    EXPECT_STREQ(skpwrd(text) + 1, "1\x01"
                                   "55");
    char spaced[] = "  word rest";
    EXPECT_STREQ(skpwrd(spaced), " rest");
    EXPECT_STREQ(skpwrd(nullptr), "");

    struct LastCase {
        const char *text, *last;
    };
    const LastCase lasts[] = {
        {"Main Street 12345", "12345"}, {"one", "one"}, {"", ""}, {"   ", ""}, {"a b  ", "b  "},
    };
    for (const LastCase &c : lasts) {
        std::string buf = c.text;
        EXPECT_STREQ(lastwd(buf.data()), c.last) << c.text;
    }

    EXPECT_EQ(itemcntd("a\x01"
                       "b\x01"
                       "c",
                       "\x01"),
              3);
    EXPECT_EQ(itemcntd("a\x01\x01", "\x01"), 3);
    EXPECT_EQ(itemcntd("", "\x01"), 0);
    EXPECT_EQ(itemcntd(nullptr, "\x01"), 0);
    EXPECT_EQ(itemcntd("a,b;c", ",;"), 3);
    // Items count from 0, and both results are held before either is compared, so the second call
    // must not overwrite the first. An empty item, an index out of range and a null text each give
    // "", so the result alone does not tell them apart.
    const char *i0 = itemidxd("0\x01"
                              "1234\x01",
                              0, "\x01");
    const char *i1 = itemidxd("0\x01"
                              "1234\x01",
                              1, "\x01");
    EXPECT_STREQ(i0, "0");
    EXPECT_STREQ(i1, "1234");
    EXPECT_STREQ(itemidxd("0\x01"
                          "1234\x01",
                          2, "\x01"),
                 "");
    EXPECT_STREQ(itemidxd("0\x01"
                          "1234\x01",
                          3, "\x01"),
                 "");
    EXPECT_STREQ(itemidxd("abc", -1, "\x01"), "");
    EXPECT_STREQ(itemidxd(nullptr, 0, "\x01"), "");
}

// ---- profanity -------------------------------------------------------------------------------------

TEST(Profanity, RatesTheWorstWord)
{
    karven::host::load_profanity_text("# comment\ndarn 1\nheck 2  # inline comment\n\nfr*k 3\nDARN 2\n",
                                      "profanity.txt");
    struct Case {
        const char *text;
        int rating;
    };
    // A word has to match as a whole once the punctuation around it is off, so "fraking" rates 0
    // while "darn," in quotes rates 2. Of several words the highest counts: 2, 2 and 3 give 3.
    const Case cases[] = {
        {"hello there", 0}, {"darn", 2},   {"oh HECK!", 2}, {"\"darn,\" he said", 2}, {"frak you", 3}, {"frk", 3},
        {"fraking", 0},     {"heckle", 0}, {"", 0},         {"(heck) darn frack", 3}, {"...", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(profan(c.text), c.rating) << c.text;
    EXPECT_EQ(profan(nullptr), 0);
    karven::host::load_profanity_text("", "profanity.txt");
    EXPECT_EQ(profan("darn"), 0);
}

TEST(Profanity, BadLinesStopStartUp)
{
    // Lines count from 1, and the full wording is compared. "two words 1" is reported for its
    // third part and not for the rating "words", so surplus parts are looked for before the rating
    // is checked.
    const std::pair<const char *, const char *> cases[] = {
        {"ok 1\nword\n", "profanity.txt line 2: \"word\" has no rating (a line is \"word rating\", rating 1..3)"},
        {"word 4\n", "profanity.txt line 1: rating \"4\" of \"word\" is not 1, 2 or 3"},
        {"word x\n", "profanity.txt line 1: rating \"x\" of \"word\" is not 1, 2 or 3"},
        {"two words 1\n", "profanity.txt line 1: more than a word and a rating: \"1\""},
        {"word 1 2\n", "profanity.txt line 1: more than a word and a rating: \"2\""},
    };
    for (const auto &[text, expected] : cases) {
        try {
            karven::host::load_profanity_text(text, "profanity.txt");
            ADD_FAILURE() << "accepted: " << text;
        } catch (const StartupError &e) {
            EXPECT_STREQ(e.what(), expected);
        }
    }
    karven::host::load_profanity_text("", "profanity.txt");
}

}  // namespace

namespace {

// A logged text can neither split its line, nor carry terminal escapes, nor
// pass 8-bit bytes to whoever reads the log; a backslash stays unambiguous.
TEST(LogText, EscapesEveryByteThatIsNotPrintableAscii)
{
    // Escaping goes byte by byte, so the two bytes of a UTF-8 letter give two escapes. Typed text
    // that looks like an escape gets its backslash written as \x5c and cannot be taken for one the
    // log wrote.
    const struct {
        std::string in, out;
    } cases[] = {
        {"Alice Smith", "Alice Smith"},
        {"line\r\nnext", "line\\x0d\\x0anext"},
        {"\x1b[2Jclear", "\\x1b[2Jclear"},
        {"\x9b"
         "31m",
         "\\x9b31m"},
        {"J\xc3\xbcrgen", "J\\xc3\\xbcrgen"},
        {"a\\x41", "a\\x5cx41"},
        {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
    };
    for (const auto &c : cases) EXPECT_EQ(karven::host::log_text(c.in), c.out) << c.in;
}

}  // namespace
