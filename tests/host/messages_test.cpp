// Message and option files, the output buffer and formatting, through the
// module-facing C API on real files in a fresh data folder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "module_api/services.h"
#include "server/common/common.h"
#include "server/messages/message_service.h"
#include "server/testhost/message_rewrite.h"

namespace fs = std::filesystem;
using karven::host::StartupError;

namespace {

// vformat_message with its arguments in line.
std::string format_message(const msg_block *blk, int msgnum, int language, ...)
{
    // The last named parameter must be the one given to va_start. The arguments after it are not
    // checked against the message's conversions here, so a caller passes just the types the text
    // asks for, such as an int for %d. The result is kept in a string so that va_end runs before
    // the return.
    va_list args;
    va_start(args, language);
    std::string out = karven::host::vformat_message(blk, msgnum, language, args);
    va_end(args);
    return out;
}

// Gives a test an empty data folder and cleared host globals. The folder setting, the current-user
// pointers, clingo and the output buffer are shared by the whole process, so what one test leaves
// in them would otherwise reach the next.
class McvTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Read before set_data_dir below replaces it; TearDown puts this value back.
        saved_dir_ = karven::host::data_dir();
        // The random number keeps two test processes running at once from sharing, and deleting,
        // the same folder.
        dir_ = fs::temp_directory_path() / ("karven-mcv-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_);
        karven::host::set_data_dir(dir_);
        // With no current user the language comes from clingo, so a test that sets neither reads
        // the first language, en in these files.
        usrptr = nullptr;
        othusp = nullptr;
        clingo = 0;
        clrprf();
    }
    void TearDown() override
    {
        // Tests may end with blocks still open and selected, so the message service is stopped
        // before the folder its files came from is deleted.
        karven::host::messages_stop();
        // Tests point these at channel_rec locals that are gone by now; leaving them set would
        // hand the next test dangling pointers.
        usrptr = nullptr;
        othusp = nullptr;
        karven::host::set_data_dir(saved_dir_);
        fs::remove_all(dir_);
    }
    void write(const std::string &name, const std::string &text)
    {
        // Binary mode writes "\n" as one byte on every platform, so the file holds just the bytes
        // the test gives.
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    // Writes the text and opens it, leaving the block open for the caller. The default name is why
    // the expected faults begin with "T.MCV". A second call with the same name overwrites the
    // file, so a test that needs two blocks at once names them, and one that reuses the name
    // closes the first block before.
    msg_block *open(const std::string &text, const std::string &name = "T.MCV")
    {
        write(name, text);
        return opnmsg(name.c_str());
    }
    // The one-line fault opening this file gives ("" when it opens).
    std::string fault(const std::string &text)
    {
        // A file that opens is closed again at once, so a table of cases can go through the same
        // file name. An exception of another type is not caught and fails the test.
        try {
            clsmsg(open(text));
        } catch (const StartupError &e) {
            return e.what();
        }
        return "";
    }
    // A copy of what is pending. Reading does not empty the buffer, so later output is added to it
    // until clrprf or clrmlt.
    std::string output() { return std::string(karven::host::pending_output()); }

    fs::path dir_, saved_dir_;
};

// ---- load errors --------------------------------------------------------------------

struct FaultCase {
    // The whole text of the file, not its name.
    const char *file;
    const char *expected;
};

TEST_F(McvTest, EachFaultOfAFileGivesItsOneLine)
{
    // A fault in a value names line and column, one in a table or key the line alone. In `type =
    // "bool"` the opening quote is the 8th character, hence column 8; in `value = 1` the value is
    // at column 9. The value 5000000000 gets the "does not fit" fault although it is also outside
    // 2..100, so the size of the type is tested before the range.
    const FaultCase cases[] = {
        {"[foo]\nx = 1\n", "T.MCV line 1: unknown table [foo] (a message file holds [opt.N] and [msg.N] only)"},
        {"[opt.x]\ntype = \"yesno\"\nvalue = true\n",
         "T.MCV line 1: [opt.x]: the number must be a whole number from 0 to 32767"},
        {"[msg.40000]\nen = \"a\"\n", "T.MCV line 1: [msg.40000]: the number must be a whole number from 0 to 32767"},
        {"[opt.5]\nvalue = true\n", "T.MCV line 1: opt.5 has no type"},
        {"[opt.5]\ntype = \"bool\"\nvalue = true\n",
         "T.MCV line 2, column 8: opt.5: unknown type \"bool\" (yesno, number, long, text, char or key)"},
        {"[opt.5]\ntype = \"yesno\"\n", "T.MCV line 1: opt.5 has no value"},
        {"[opt.5]\ntype = \"yesno\"\nvalue = 1\n", "T.MCV line 3, column 9: opt.5: a yesno value is true or false"},
        {"[opt.5]\ntype = \"yesno\"\nvalu = true\nvalue = true\n",
         "T.MCV line 3: opt.5: unknown key \"valu\" (an option has type, value, min, max and help)"},
        {"[opt.56]\ntype = \"number\"\nvalue = 20\n", "T.MCV line 1: opt.56: a number option needs min and max"},
        {"[opt.56]\ntype = \"number\"\nvalue = 20\nmin = 30\nmax = 10\n",
         "T.MCV line 4: opt.56: min 30 is above max 10"},
        {"[opt.56]\ntype = \"number\"\nvalue = \"20\"\nmin = 2\nmax = 100\n",
         "T.MCV line 3, column 9: opt.56: value must be a whole number"},
        {"[opt.56]\ntype = \"number\"\nvalue = 200\nmin = 2\nmax = 100\n", "T.MCV: option 56 = 200 is outside 2..100"},
        {"[opt.56]\ntype = \"number\"\nvalue = 5000000000\nmin = 2\nmax = 100\n",
         "T.MCV line 3, column 9: opt.56: value 5000000000 does not fit a number option"},
        {"[opt.67]\ntype = \"text\"\nvalue = \"x\"\nmin = 1\n",
         "T.MCV line 4: opt.67: min and max belong to number and long options only"},
        {"[opt.86]\ntype = \"char\"\nvalue = \"ab\"\n",
         "T.MCV line 3, column 9: opt.86: a char option holds exactly one character, not \"ab\""},
        {"[opt.2]\ntype = \"key\"\nvalue = \"KEYNAMEOFSIXTEEN\"\n",
         "T.MCV line 3, column 9: opt.2: key name \"KEYNAMEOFSIXTEEN\" is longer than 15 characters"},
        {"[opt.5]\ntype = \"yesno\"\nvalue = true\n\n[msg.5]\nen = \"a\"\n",
         "T.MCV line 5: number 5 is defined twice: msg.5 here and opt.5 at line 1"},
        {"[msg.7]\nen = \"a %n\"\n", "T.MCV line 2, column 6: msg.7 en: %n is refused"},
        {"[msg.7]\nen = \"a %*d\"\n", "T.MCV line 2, column 6: msg.7 en: %* is refused (write the width as a number)"},
        {"[msg.7]\nen = \"a %.*s\"\n",
         "T.MCV line 2, column 6: msg.7 en: %* is refused (write the precision as a number)"},
        {"[msg.7]\nen = \"%5.2f\"\n", "T.MCV line 2, column 6: msg.7 en: unknown conversion \"%5.2f\" (%s %d %i %u %c "
                                      "%x %X, %ld %li %lu %lx, %% for "
                                      "a percent sign)"},
        {"[msg.7]\nen = \"%ls\"\n",
         "T.MCV line 2, column 6: msg.7 en: unknown conversion \"%ls\" (%s %d %i %u %c %x %X, %ld %li %lu %lx, %% for "
         "a percent sign)"},
        {"[msg.7]\nen = \"100%\"\n",
         "T.MCV line 2, column 6: msg.7 en: the conversion \"%\" is not complete at the end of the text"},
        {"[msg.7]\nen = \"%5000s\"\n", "T.MCV line 2, column 6: msg.7 en: the width in \"%5000\" is above 999"},
        {"[msg.7]\nen = \"hi ${ZBT_GC\"\n", "T.MCV line 2, column 6: msg.7 en: bad text variable \"${ZBT_GC\" (write "
                                            "${NAME} or ${NAME:-12}: letters, digits and _)"},
        {"[msg.7]\nen = \"hi ${A-B}\"\n", "T.MCV line 2, column 6: msg.7 en: bad text variable \"${A-B}\" (write "
                                          "${NAME} or ${NAME:-12}: letters, digits and _)"},
        {"[msg.7]\nen = \"hi ${A:x}\"\n", "T.MCV line 2, column 6: msg.7 en: bad text variable \"${A:x}\" (write "
                                          "${NAME} or ${NAME:-12}: letters, digits and _)"},
        {"[msg.7]\nen = \"hi ${A:0}\"\n", "T.MCV line 2, column 6: msg.7 en: bad text variable \"${A:0}\" (write "
                                          "${NAME} or ${NAME:-12}: letters, digits and _)"},
        {"[msg.7]\nde = \"Hallo\"\n", "T.MCV line 1: msg.7 has no en text (en is the fallback of every language)"},
        {"[msg.7]\nen = \"%s has %d\"\nde = \"%d hat %s\"\n",
         "T.MCV line 3, column 6: msg.7 de: the conversions \"%d|%s\" do not take the arguments of en \"%s|%d\""},
        {"[msg.7]\nen = \"a\"\nhepl = \"b\"\n", "T.MCV line 3: msg.7: unknown key \"hepl\" (a message has texts by "
                                                "language code, such as en or de, and help)"},
        {"[msg.7]\nen = 5\n", "T.MCV line 2, column 6: msg.7 en: a text is written in quotes"},
    };
    // EXPECT rather than ASSERT, so one wrong case does not hide those after it; the file text is
    // printed to tell which case failed.
    for (const FaultCase &c : cases) EXPECT_EQ(fault(c.file), c.expected) << c.file;
}

TEST_F(McvTest, SyntaxErrorsAndRedefinitionsNameLineAndColumn)
{
    EXPECT_EQ(fault("[msg.7]\nen = \"a\"\n\n[msg.7]\nen = \"b\"\n").rfind("T.MCV line 4, column ", 0), 0u);
    EXPECT_EQ(fault("[msg.7\nen = \"a\"\n").rfind("T.MCV line 1, column ", 0), 0u);
    EXPECT_EQ(fault("[msg.7]\nen = \"unterminated\n").rfind("T.MCV line 2, column ", 0), 0u);
}

TEST_F(McvTest, AMissingFileOrAPathIsRefused)
{
    // Written out as try and catch because EXPECT_THROW cannot look at the text of the exception.
    try {
        opnmsg("NONE.MCV");
        FAIL() << "opened a missing file";
    } catch (const StartupError &e) {
        EXPECT_EQ(std::string(e.what()).rfind("NONE.MCV: cannot read ", 0), 0u) << e.what();
    }
    EXPECT_THROW(opnmsg("../T.MCV"), StartupError);
    EXPECT_THROW(opnmsg(nullptr), StartupError);
}

TEST_F(McvTest, WidthsFlagsAndLongConversionsAreAccepted)
{
    // The %% in this text takes no argument. The translation below passes because %d and %x, and
    // %u and %c, each take an int-sized argument in the same place; swapping %s and %d, as in the
    // fault table, is refused.
    EXPECT_EQ(fault("[msg.7]\nen = \"%-10s %2.2X %+5ld %05lu %#x %c %i %% %.3s %hd\"\n"), "");
    // a translation may lay the same arguments out differently
    EXPECT_EQ(fault("[msg.7]\nen = \"%s %d %u\"\nde = \"%-20s %x %c\"\n"), "");
}

// ---- option readers ------------------------------------------------------------------

const char *const options_file = R"(
[opt.2]
type = "key"
value = "USER"

[opt.56]
type = "number"
value = 20
min = 2
max = 100
help = "capacity"

[opt.65]
type = "long"
value = 100000
min = 1
max = 100000

[opt.67]
type = "text"
value = "joined\nthe channel\r\n"

[opt.83]
type = "yesno"
value = true

[opt.84]
type = "yesno"
value = false

[opt.86]
type = "char"
value = "="

[msg.245]
en = "Sent to %s."
de = "An %s gesendet."
)";

TEST_F(McvTest, OptionReadersGiveTheTypedValues)
{
    msg_block *blk = open(options_file);
    setmbk(blk);
    EXPECT_EQ(ynopt(83), 1);
    EXPECT_EQ(ynopt(84), 0);
    EXPECT_EQ(numopt(56, 2, 100), 20);
    EXPECT_EQ(lngopt(65, 1, 100000), 100000L);
    // Line ends are turned into single CRs: the lone \n in the file's value becomes \r, and the
    // \r\n at its end becomes one \r, not two.
    EXPECT_STREQ(stgopt(67), "joined\rthe channel\r");
    EXPECT_EQ(chropt(86), '=');
    // getMsgBlk gives the value as text whatever the type: the key name, "20" for a number, "yes"
    // for true. A message comes back unformatted, with its %s still in it, and an unknown number
    // gives an empty string where the typed readers throw.
    EXPECT_STREQ(getMsgBlk(2), "USER");
    EXPECT_STREQ(getMsgBlk(56), "20");
    EXPECT_STREQ(getMsgBlk(83), "yes");
    EXPECT_STREQ(getMsgBlk(245), "Sent to %s.");
    EXPECT_STREQ(getMsgBlk(999), "");
    // a copy: changing it does not change the option
    char *copy = stgopt(67);
    copy[0] = 'X';
    EXPECT_STREQ(stgopt(67), "joined\rthe channel\r");
}

TEST_F(McvTest, OptionReaderFaultsNameOptionTypeAndRange)
{
    setmbk(open(options_file));
    // A generic lambda, because every lambda passed in has a type of its own. The value read is
    // dropped; the fault text is what counts.
    auto fault_of = [](auto read) -> std::string {
        try {
            read();
        } catch (const StartupError &e) {
            return e.what();
        }
        return "";
    };
    // The range the caller passes is enforced as well: 20 lies within the file's own 2..100, but
    // not within 30..40.
    EXPECT_EQ(fault_of([] { numopt(56, 30, 40); }), "T.MCV: option 56 = 20 is outside 30..40");
    EXPECT_EQ(fault_of([] { lngopt(65, 1, 99999); }), "T.MCV: option 65 = 100000 is outside 1..99999");
    EXPECT_EQ(fault_of([] { ynopt(999); }), "T.MCV: option 999 is missing");
    // A number that belongs to a message gets a fault of its own, which tells a mixed-up number
    // from one that is nowhere in the file.
    EXPECT_EQ(fault_of([] { ynopt(245); }), "T.MCV: option 245 is missing (245 is a message)");
    EXPECT_EQ(fault_of([] { numopt(86, 0, 255); }),
              "T.MCV line 31: option 86 is a char option, read with numopt as number");
    // The types must match exactly: a number option is not widened for lngopt, even though 20
    // would fit and lies in the range asked for.
    EXPECT_EQ(fault_of([] { lngopt(56, 2, 100); }),
              "T.MCV line 6: option 56 is a number option, read with lngopt as long");
    EXPECT_EQ(fault_of([] { stgopt(2); }), "T.MCV line 2: option 2 is a key option, read with stgopt as text");
    EXPECT_EQ(fault_of([] { chropt(67); }), "T.MCV line 19: option 67 is a text option, read with chropt as char");
}

TEST_F(McvTest, HasmkeyRefusesWhatIsNoKeyOption)
{
    setmbk(open(options_file));
    // Unlike the readers above, hasmkey does not throw for an option of another type or a missing
    // number; it answers 0, as for a key the user lacks.
    EXPECT_EQ(hasmkey(56), 0);
    EXPECT_EQ(hasmkey(999), 0);
}

TEST_F(McvTest, SelectionIsAStack)
{
    // Both files define option 1, so its value shows which block is selected.
    msg_block *a = open("[opt.1]\ntype = \"text\"\nvalue = \"A\"\n", "A.MCV");
    msg_block *b = open("[opt.1]\ntype = \"text\"\nvalue = \"B\"\n", "B.MCV");
    setmbk(a);
    setmbk(b);
    EXPECT_STREQ(getMsgBlk(1), "B");
    rstmbk();
    EXPECT_STREQ(getMsgBlk(1), "A");
    rstmbk();
    EXPECT_EQ(karven::host::selected_block(), nullptr);
    rstmbk();  // more restores than selections: nothing happens
    setmbk(a);
    setmbk(b);
    // Closing b does not select a by itself: its place on the stack stays, reading as empty, until
    // rstmbk steps back to a. A setmbk therefore still needs its rstmbk after the block was
    // closed.
    clsmsg(b);  // closing the selected block leaves no dangling selection
    EXPECT_STREQ(getMsgBlk(1), "");
    rstmbk();
    EXPECT_STREQ(getMsgBlk(1), "A");
}

// ---- formatting ---------------------------------------------------------------------------

int g_clingo_seen = -1;
char *tv_value()
{
    // Records the language in force at the moment of the call, which the language test compares
    // during and after formatting.
    g_clingo_seen = clingo;
    // Static because the caller gets a pointer to it after this function has returned.
    static char text[] = "VALUE";
    return text;
}
char *tv_null()
{
    // A null result expands to nothing, like an empty text.
    return nullptr;
}
char *tv_printing()
{
    // Writes to the same buffer that prfmsg is filling when it calls this routine.
    prf("[side]");
    static char text[] = "P";
    return text;
}

TEST_F(McvTest, ConversionsTakeTheCallersArguments)
{
    setmbk(open(R"([msg.1]
en = "[%-6s|%3d|%c|%x|%X|%lu|%ld|%%|%2.2X|%.3s|%u]\n"
)"));
    // The %% uses up no argument, so 10 goes to %2.2X and prints as 0A. The two large values do
    // not fit a signed 32-bit type and would show as negative if the sign were mishandled. The \n
    // at the end of the text comes out as \r.
    prfmsg(1, "ab", 7, 'z', 255, 255, 4000000000UL, -5L, 10, "abcdef", 3000000000U);
    EXPECT_EQ(output(), "[ab    |  7|z|ff|FF|4000000000|-5|%|0A|abc|3000000000]\r");
    clrprf();
    EXPECT_EQ(output(), "");
}

// A column of names stays a column when a name has umlauts, and a precision
// never cuts a character in half: widths count characters.
TEST_F(McvTest, StringWidthsCountCharactersNotBytes)
{
    setmbk(open(R"([msg.1]
en = "[%-8s|%8s|%.3s|%5.2s|%s]"
)"));
    // "Müller" has 6 characters in 7 bytes, so a width of 8 adds two spaces where a count of bytes
    // would add one. In %5.2s the precision keeps two box characters of three bytes each, and the
    // width then adds three spaces in front.
    prfmsg(1, "Müller", "Jürgen", "äöüß", "─┌x", "Grüße");
    EXPECT_EQ(output(), "[Müller  |  Jürgen|äöü|   ─┌|Grüße]");
}

TEST_F(McvTest, TextVariablesExpandInTheTextButNotInArguments)
{
    register_textvar("TV", tv_value);
    register_textvar("TVNULL", tv_null);
    setmbk(open("[msg.1]\nen = \"${TV}:%s:${TVNULL}:${NOSUCH}\"\n"));
    // Variables are expanded in the message's own text only, so a "${TV}" typed by a user and
    // passed as an argument is printed as it stands. A name that nobody registered also stays
    // visible, while the null result of TVNULL leaves nothing.
    prfmsg(1, "${TV}");
    EXPECT_EQ(output(), "VALUE:${TV}::${NOSUCH}");
    EXPECT_THROW(register_textvar("BAD NAME", tv_value), StartupError);
    clrprf();
    // A width pads the value to that many columns, left or right; a longer
    // value is not cut.
    clsmsg(karven::host::selected_block());
    // For "VALUE", -8 adds three spaces after it and 8 adds three before it. The null value is
    // padded like an empty one, so ${TVNULL:-2} gives two spaces.
    setmbk(open("[msg.1]\nen = \"[${TV:-8}|${TV:8}|${TV:-3}|${TVNULL:-2}]\"\n"));
    prfmsg(1);
    EXPECT_EQ(output(), "[VALUE   |   VALUE|VALUE|  ]");
    clrprf();
    // a routine that writes output itself is not overwritten by the message
    register_textvar("TVP", tv_printing);
    // T.MCV is about to be written again, so the block opened from it is closed first.
    clsmsg(karven::host::selected_block());
    setmbk(open("[msg.1]\nen = \"a${TVP}b\"\n"));
    prfmsg(1);
    // The "a" stands before "[side]" and the "P" after it: text in front of the variable is
    // already in place when the routine writes, and the routine's returned value follows its own
    // output.
    EXPECT_EQ(output(), "a[side]Pb");
}

const char *const language_file = R"(
[msg.1]
en = "Hello %s ${TV}"
de = "Hallo %s ${TV}"

[msg.2]
en = "Only English %d"
)";

TEST_F(McvTest, PrfmsgUsesTheCurrentUsersLanguageAndPrfmltTheOthers)
{
    register_textvar("TV", tv_value);
    setmbk(open(language_file));
    // Value-initialised, so the fields not set here are zero.
    channel_rec me{}, other{};
    me.language_index = 0;
    other.language_index = 1;
    usrptr = &me;
    othusp = &other;
    clingo = 0;

    // prfmsg takes the language from usrptr, prfmlt from othusp. With indexes 0 and 1 the same
    // message comes out in English and then in German.
    prfmsg(1, "Bob");
    EXPECT_EQ(g_clingo_seen, 0);
    prfmlt(1, "Ann");
    EXPECT_EQ(g_clingo_seen, 1);  // text variables see the language being formatted
    EXPECT_EQ(clingo, 0);         // and it is restored after
    EXPECT_EQ(output(), "Hello Bob VALUEHallo Ann VALUE");
    // Empties the same buffer as clrprf; the next check would otherwise still find the two
    // greetings.
    clrmlt();

    prfmlt(2, 5);            // no German text: the English one
    me.language_index = 77;  // out of range: the first language
    prfmsg(1, "Bob");
    EXPECT_EQ(output(), "Only English 5Hello Bob VALUE");
    clrprf();

    usrptr = nullptr;  // no current user: clingo decides
    clingo = 1;
    prfmsg(1, "X");
    EXPECT_EQ(output(), "Hallo X VALUE");
}

TEST_F(McvTest, TheOutputBufferIsCutNeverOverrun)
{
    setmbk(open("[msg.1]\nen = \"<%s>\"\n"));
    const std::string big(PRFSIZ * 2, 'x');
    prf("%s", big.c_str());
    // One byte of PRFSIZ is kept for the closing zero.
    EXPECT_EQ(output().size(), static_cast<std::size_t>(PRFSIZ - 1));
    // Further output to a full buffer is dropped by both routines and must not move the closing
    // zero.
    prfmsg(1, "more");
    prf("more");
    EXPECT_EQ(output().size(), static_cast<std::size_t>(PRFSIZ - 1));
    EXPECT_EQ(prfbuf[PRFSIZ - 1], '\0');
    clrprf();
    prf("ab");
    prfmsg(1, big.c_str());
    const std::string out = output();
    // ASSERT, because back() below needs a text that is not empty.
    ASSERT_EQ(out.size(), static_cast<std::size_t>(PRFSIZ - 1));
    EXPECT_EQ(out.substr(0, 4), "ab<x");
    // The cut falls inside the long argument, so the closing ">" of the message is lost.
    EXPECT_EQ(out.back(), 'x');
    clrprf();
    // a pointer moved out of the buffer by a careless caller is recovered
    prf("abc");
    prfptr = prfbuf + PRFSIZ + 100;
    prf("d");
    // The "d" follows the text already there, so neither the stray pointer nor the start of the
    // buffer was used.
    EXPECT_EQ(output(), "abcd");
}

TEST_F(McvTest, SprKeepsEightResults)
{
    char *r[8];
    // All eight results are made before the first is compared; if two calls shared storage, an
    // earlier result would show a later number.
    for (int i = 0; i < 8; ++i) r[i] = spr("n%d", i);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(std::string(r[i]), "n" + std::to_string(i));
    const std::string big(PRFSIZ * 2, 'y');
    // A single result is cut at the same length as the output buffer.
    EXPECT_EQ(std::strlen(spr("%s", big.c_str())), static_cast<std::size_t>(PRFSIZ - 1));
}

TEST_F(McvTest, FormatMessageFormatsOutsideTheBuffer)
{
    msg_block *blk = open(language_file);
    register_textvar("TV", tv_value);
    // Something to find unchanged at the end, as formatting must not touch pending output.
    prf("pending");
    // Block and language are passed in directly: no setmbk comes before, and there is no current
    // user. Language 1 of message 2 has no text, so it falls back to en, and the unknown number 99
    // gives an empty string.
    EXPECT_EQ(format_message(blk, 1, 1, "Eve"), "Hallo Eve VALUE");
    EXPECT_EQ(format_message(blk, 2, 1, 3), "Only English 3");
    EXPECT_EQ(format_message(blk, 99, 0), "");
    EXPECT_EQ(output(), "pending");
}

TEST_F(McvTest, AMissingMessageShowsNothing)
{
    setmbk(open(language_file));
    // The file has messages 1 and 2 only. A number that is not there is no fault when formatting,
    // and the argument is ignored.
    prfmsg(3, "x");
    EXPECT_EQ(output(), "");
}

// ---- the tagged test copy -------------------------------------------------------------------

TEST_F(McvTest, RewriteSetsOptionsAndTagsEveryText)
{
    const std::string original = std::string(options_file) + R"(
[msg.147]
en = "Not while logging on.\n"
de = "Nicht beim Anmelden."
help = "stays"

[msg.300]
en = "${TV}%-10s has %ld credits (100%%), %c\u001b[1m"
de = "%s hat %ld Kredite %c"
)";
    // New values are given as text and converted by the option's type; a yesno option takes yes or
    // no, with "YES" in capitals accepted too. The last argument asks for texts replaced by tags.
    const std::string rewritten = karven::host::rewrite_mcv(
        original, {{56, "50"}, {83, "no"}, {84, "YES"}, {86, "/"}, {2, "SYSOP"}, {67, "hi"}}, true);
    setmbk(open(rewritten));
    EXPECT_EQ(numopt(56, 2, 100), 50);
    EXPECT_EQ(ynopt(83), 0);
    EXPECT_EQ(ynopt(84), 1);
    EXPECT_EQ(chropt(86), '/');
    EXPECT_STREQ(getMsgBlk(2), "SYSOP");
    EXPECT_STREQ(stgopt(67), "hi");
    channel_rec de{};
    de.language_index = 1;
    usrptr = &de;
    prfmsg(245, "Bob");
    prfmsg(147);
    prfmsg(300, "Ann", 12L, 'q');
    // A tag holds the message number and then its arguments, parted by bars. Literal text, %%,
    // text variables, escape sequences and widths are gone, so 300 gives <300|Ann|12|q> for a
    // German user as well, and a test need not depend on wording.
    EXPECT_EQ(output(), "<245|Bob><147><300|Ann|12|q>");

    // With no options to set and no tags asked for, the texts must come through as they were.
    const std::string untagged = karven::host::rewrite_mcv(original, {}, false);
    clsmsg(karven::host::selected_block());
    clrprf();
    setmbk(open(untagged));
    // Back to no current user, so clingo, still 0, selects the English text.
    usrptr = nullptr;
    prfmsg(147);
    EXPECT_EQ(output(), "Not while logging on.\r");
}

TEST_F(McvTest, RewriteRefusesUnknownOptionsAndBadValues)
{
    // One cause a line: an option the file lacks, a word that is neither yes nor no, a number with
    // a letter after it, and a file that does not parse.
    EXPECT_THROW(karven::host::rewrite_mcv(options_file, {{999, "1"}}, false), StartupError);
    EXPECT_THROW(karven::host::rewrite_mcv(options_file, {{83, "maybe"}}, false), StartupError);
    EXPECT_THROW(karven::host::rewrite_mcv(options_file, {{56, "20x"}}, false), StartupError);
    EXPECT_THROW(karven::host::rewrite_mcv("[msg.1\n", {}, true), StartupError);
}

// ---- ANSI -------------------------------------------------------------------------------------

TEST(StripAnsi, RemovesEscapeSequencesOnly)
{
    // Covers sequences of several shapes, including titles ended by BEL or by ESC and a backslash.
    // Some literals are split because a hex escape takes in every hex digit after it: "\x07b"
    // would be one character. Sequences broken off at the end of the text are removed too, while
    // bytes above 127, as in the UTF-8 ä, stay.
    const std::pair<const char *, const char *> cases[] = {
        {"plain text\r", "plain text\r"},
        {"\x1b[1;33mYellow\x1b[0m", "Yellow"},
        {"\x1b[2J\x1b[H", ""},
        {"a\x1b[?25lb", "ab"},
        {"a\x1b]0;title\x07"
         "b",
         "ab"},
        {"a\x1b]0;title\x1b\\b", "ab"},
        {"a\x1b"
         "cb",
         "ab"},
        {"a\x1b(Bb", "ab"},
        {"a\x1b[1\rb", "a\rb"},  // a broken sequence loses only its own bytes
        {"end\x1b", "end"},
        {"end\x1b[12", "end"},
        {"K\xc3\xa4se", "K\xc3\xa4se"},
    };
    for (const auto &[in, out] : cases) EXPECT_EQ(karven::host::strip_ansi(in), out) << in;
}

}  // namespace
