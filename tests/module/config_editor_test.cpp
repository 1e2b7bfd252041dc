// The preference editor (CONFIG at the module itself) on the host's forms:
// the line-mode form for plain terminals, the full-screen form driven key by
// key as a terminal sends them, and what a terminal emulator then shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/preferences.h"
#include "tests/module/core_support.h"
#include "tests/module/vt100_screen.h"

using namespace core_test;

namespace {

// The arrows are the escape sequences of an ANSI terminal: three bytes that the host has to read
// as one key. Enter is a bare carriage return.
const std::string up = "\x1b[A", down = "\x1b[B", right = "\x1b[C", tab = "\t", enter = "\r";

TestHostOptions form_options()
{
    TestHostOptions o = host_options(3, {{84, "no"}, {85, "no"}});
    o.tagged_messages = false;  // the layouts are real texts
    return o;
}

// The chat channel field asks for the SYSOP key. Passing chat_key as false gives a user for whom
// that field is locked.
TestAccount keyed(bool ansi, bool chat_key = true)
{
    TestAccount a;
    a.ansi = ansi;
    a.keys = {"USER"};
    if (chat_key) a.keys.push_back("SYSOP");
    return a;
}

// Puts the user at the module's own prompt by setting the fields directly, then types the command.
// Output from before is not taken, so the caller's first take also returns whatever the logon
// left.
void open_editor(TestHost &host, int chan)
{
    usroff(chan)->module_number = static_cast<uint32_t>(karven_module());
    usroff(chan)->substate = 0;
    host.type(chan, "config");
}

// The same state open_editor starts from, so after a save or a quit it tells that the form has
// ended and the user is back at the module's prompt.
bool in_module_itself(int chan)
{
    return usroff(chan)->module_number == static_cast<uint32_t>(karven_module()) && usroff(chan)->substate == 0;
}

TEST(LineModeForm, AsksEachFieldInTurnEnterKeepsAndSaveStores)
{
    TestHost host(form_options());
    int ann = on_line(host, "Ann", keyed(false));
    open_editor(host, ann);
    std::string out = host.take(ann);
    EXPECT_TRUE(has(out, "ANSI graphics (Yes/No) [No]: ")) << out;
    EXPECT_FALSE(has(out, "User Configuration"));
    const char *answers[] = {"", "yes", "", "", "", "", "", "", "Hawk", "Hello all", "7"};
    for (const char *a : answers) host.type(ann, a);
    out = host.take(ann);
    EXPECT_TRUE(has(out, "Logon notices (Yes/No) [No]: ")) << out;
    EXPECT_TRUE(has(out, "Chat channel (0-65535) [1]: ")) << out;
    EXPECT_TRUE(has(out, "Save or quit (SAVE/QUIT) [SAVE]: ")) << out;
    host.type(ann, "");
    user_prefs p{};
    ASSERT_TRUE(read_prefs("Ann", p));
    EXPECT_EQ(p.notify_logon, 1);
    EXPECT_STREQ(p.handle, "Hawk");
    EXPECT_STREQ(p.logon_message, "Hello all");
    EXPECT_EQ(p.chat_channel, 7);
    EXPECT_TRUE(in_module_itself(ann));
    EXPECT_EQ(uacoff(ann)->ansi_mode, ANSI_OFF);
}

TEST(LineModeForm, RefusedAnswersAreAskedAgainAndQuitStoresNothing)
{
    TestHost host(form_options());
    int ann = on_line(host, "Ann", keyed(false));
    open_editor(host, ann);
    host.take(ann);
    host.type(ann, "maybe");
    std::string out = host.take(ann);
    EXPECT_TRUE(has(out, "not allowed")) << out;
    EXPECT_TRUE(has(out, "ANSI graphics (Yes/No) [No]: ")) << out;
    // Eight answers lead from the first field to the handle, the ninth. The second is changed on
    // purpose, so that quitting has something to throw away.
    for (int i = 0; i < 8; ++i) host.type(ann, i == 1 ? "Yes" : "");
    host.type(ann, "This handle is far too long for the field");
    EXPECT_TRUE(has(host.take(ann), "not allowed"));
    host.type(ann, "Hawk");
    host.type(ann, "");
    // One above the range. A 16-bit channel number would wrap it to 0, so it has to be refused
    // before it is stored; 65535 is then accepted.
    host.type(ann, "65536");
    EXPECT_TRUE(has(host.take(ann), "not allowed"));
    host.type(ann, "65535");
    host.type(ann, "quit");
    EXPECT_TRUE(has(host.take(ann), "(X to leave): "));  // the module's prompt again
    user_prefs p{};
    ASSERT_TRUE(read_prefs("Ann", p));
    // The values from before the form, although a logon notice, a handle and a channel had all
    // been accepted as answers.
    EXPECT_EQ(p.notify_logon, 0);
    EXPECT_STREQ(p.handle, "");
    EXPECT_EQ(p.chat_channel, 1);
    EXPECT_TRUE(in_module_itself(ann));
    // Back at the module's prompt, lines are commands again.
    host.type(ann, "=A");
    EXPECT_EQ(uacoff(ann)->ansi_mode, ANSI_ON);
}

TEST(LineModeForm, AFieldWithoutItsKeyIsShownButNotAsked)
{
    TestHost host(form_options());
    int ann = on_line(host, "Ann", keyed(false, false));
    open_editor(host, ann);
    for (int i = 0; i < 10; ++i) host.type(ann, "");
    std::string out = host.take(ann);
    // The chat channel is shown and passed over: the next answer is DONE's.
    EXPECT_TRUE(has(out, "Chat channel (0-65535) [1]: \nSave or quit")) << out;
    host.type(ann, "5");
    EXPECT_TRUE(has(host.take(ann), "not allowed"));
    host.type(ann, "save");
    EXPECT_TRUE(in_module_itself(ann));
}

TEST(LineModeForm, ATerminalOf80By22GetsTheLineModeFormWithoutHeading)
{
    TestHost host(form_options());
    int ann = on_line(host, "Ann", keyed(true));
    // NAWS: 80 columns, 22 rows.
    host.keys(ann, std::string("\xff\xfa\x1f\x00\x50\x00\x16\xff\xf0", 9));
    EXPECT_EQ(uacoff(ann)->screen_height, 22);
    open_editor(host, ann);
    std::string out = host.take(ann);
    EXPECT_TRUE(has(out, "ANSI graphics (Yes/No) [Yes]: ")) << out;
    EXPECT_FALSE(has(out, "User Configuration"));
}

// Keys as a terminal sends them, each escape sequence split across reads.
void press(TestHost &host, int chan, const std::string &key)
{
    // Sending the escape byte on its own makes the host keep an unfinished sequence until the rest
    // arrives. Other keys go in one piece.
    if (key.size() > 1 && key[0] == '\x1b') {
        host.keys(chan, key.substr(0, 1));
        host.keys(chan, key.substr(1));
    } else {
        host.keys(chan, key);
    }
}

TEST(FullScreenForm, ArrowsTabAndTypingChangeTheScreenAndSaveStores)
{
    TestHost host(form_options());
    int ann = on_line(host, "Ann", keyed(true));
    int bob = on_line(host, "Bob", keyed(false));
    open_editor(host, ann);
    Vt100Screen screen;
    screen.feed(host.take(ann));
    EXPECT_EQ(screen.row(1), std::string(31, ' ') + "User Configuration");
    EXPECT_TRUE(has(screen.row(3), "ANSI graphics ........ Yes")) << screen.text();
    EXPECT_EQ(screen.row(10), "  Chat channel ......... 1");

    press(host, ann, right);  // DISPANSI: Yes -> No
    press(host, ann, tab);    // ENLOGON, to the right
    press(host, ann, " ");    // No -> Yes
    // A note arriving meanwhile waits for the form to end.
    host.type(bob, "=Ann hello there");
    for (int i = 0; i < 7; ++i) press(host, ann, tab);  // to USRHNDL
    host.keys(ann, "Hawx\b");
    host.keys(ann, "k");
    press(host, ann, enter);
    host.keys(ann, "Hi all");
    press(host, ann, enter);
    host.keys(ann, "\b\b\b\b\b42");
    press(host, ann, up);
    press(host, ann, down);  // leaving and coming back keeps what was typed
    std::string out = host.take(ann);
    EXPECT_FALSE(has(out, "hello there"));
    screen.feed(out);
    EXPECT_TRUE(has(screen.row(3), "ANSI graphics ........ No ")) << screen.text();
    EXPECT_TRUE(has(screen.row(3), "Logon notices ........ Yes")) << screen.text();
    EXPECT_EQ(screen.row(8), "  Handle ............... Hawk");
    EXPECT_EQ(screen.row(9), "  Logon message ........ Hi all");
    EXPECT_EQ(screen.row(10), "  Chat channel ......... 42");
    EXPECT_EQ(screen.cursor_row(), 10);
    EXPECT_EQ(screen.cursor_column(), 26 + 2);  // just past "42"

    press(host, ann, enter);  // to DONE, on SAVE
    press(host, ann, enter);
    out = host.take(ann);
    screen.feed(out);
    EXPECT_FALSE(has(screen.text(), "Handle"));                               // the screen was cleared
    EXPECT_TRUE(has(screen.text(), "quick note from Bob")) << screen.text();  // then the notice that waited
    user_prefs p{};
    ASSERT_TRUE(read_prefs("Ann", p));
    EXPECT_EQ(p.notify_logon, 1);
    EXPECT_STREQ(p.handle, "Hawk");
    EXPECT_STREQ(p.logon_message, "Hi all");
    EXPECT_EQ(p.chat_channel, 42);
    EXPECT_EQ(uacoff(ann)->ansi_mode, ANSI_OFF);
    EXPECT_TRUE(in_module_itself(ann));
    // Lines are lines again.
    host.type(ann, "=A");
    EXPECT_EQ(uacoff(ann)->ansi_mode, ANSI_ON);
}

TEST(FullScreenForm, AWindowResizeDrawsTheFormAgainAsItStands)
{
    TestHost host(form_options());
    int ann = on_line(host, "Ann", keyed(true));
    open_editor(host, ann);
    host.take(ann);
    press(host, ann, right);  // DISPANSI: Yes -> No
    host.take(ann);
    const std::string naws_100x30("\xff\xfa\x1f\x00\x64\x00\x1e\xff\xf0", 9);
    host.keys(ann, naws_100x30);
    Vt100Screen screen;
    screen.feed(host.take(ann));
    EXPECT_EQ(screen.row(1), std::string(31, ' ') + "User Configuration");
    EXPECT_TRUE(has(screen.row(3), "ANSI graphics ........ No ")) << screen.text();
    EXPECT_EQ(screen.row(10), "  Chat channel ......... 1");
    host.keys(ann, naws_100x30);  // the same size again: nothing to draw
    EXPECT_EQ(host.take(ann), "");
}

TEST(FullScreenForm, ALockedFieldIsSkippedAndQuitKeepsEverything)
{
    TestHost host(form_options());
    int ann = on_line(host, "Ann", keyed(true, false));
    open_editor(host, ann);
    host.take(ann);
    // Eight tabs from the first field, against seven from the second in the test above.
    for (int i = 0; i < 8; ++i) press(host, ann, tab);  // to USRHNDL
    host.keys(ann, "Zed");
    press(host, ann, enter);
    press(host, ann, enter);  // past LOGONMSG; CHATCHAN is locked: DONE
    press(host, ann, right);  // SAVE -> QUIT
    Vt100Screen screen;
    screen.feed(host.take(ann));
    press(host, ann, enter);
    user_prefs p{};
    ASSERT_TRUE(read_prefs("Ann", p));
    EXPECT_STREQ(p.handle, "");
    EXPECT_EQ(uacoff(ann)->ansi_mode, ANSI_ON);
    EXPECT_TRUE(in_module_itself(ann));
}

TEST(FullScreenForm, AHangUpInTheFormLeavesTheChannelFitForTheNextCaller)
{
    TestHost host(form_options());
    int ann = on_line(host, "Ann", keyed(true));
    open_editor(host, ann);
    // Leaves a change unsaved when the line drops; the last check shows that it was discarded.
    press(host, ann, right);
    host.hangup(ann);
    const int bob = on_line(host, "Bob", keyed(false));
    EXPECT_EQ(bob, ann);     // the channel the form was on
    // Sent as raw keys and not with type, because a form still attached to the channel would take
    // them as input to a field.
    host.keys(bob, "=A\r");  // lines, not keys of a form
    EXPECT_TRUE(has(host.take(bob), "ANSI colour is now on."));
    ann = host.logon("Ann");
    EXPECT_EQ(uacoff(ann)->ansi_mode, ANSI_ON);  // nothing stored
}

TEST(FullScreenForm, AClientThatSendsOnlyLinesTypesThemIntoTheForm)
{
    TestHost host(form_options());
    int ann = on_line(host, "Ann", keyed(true));
    open_editor(host, ann);
    // An empty line counts as Enter and moves one field on, so eight of them reach the ninth
    // field.
    for (int i = 0; i < 8; ++i) host.type(ann, "");  // Enter: to the handle
    host.type(ann, "Hawk");
    // The line "Hawk" has already moved on to the logon message. Three more pass that field, then
    // the chat channel, then confirm SAVE.
    for (int i = 0; i < 3; ++i) host.type(ann, "");  // to DONE and out
    user_prefs p{};
    ASSERT_TRUE(read_prefs("Ann", p));
    EXPECT_STREQ(p.handle, "Hawk");
    EXPECT_TRUE(in_module_itself(ann));
}

// The full-screen layout's columns, as a terminal shows them: the right-hand
// labels and their values line up, in every language.
TEST(FullScreenForm, TheTwoColumnsLineUp)
{
    for (const char *language : {"English", "Deutsch"}) {
        TestHost host(form_options());
        int ann = on_line(host, "Ann", keyed(true));
        if (std::string(language) == "Deutsch") host.type(ann, "=L 2");
        open_editor(host, ann);
        Vt100Screen screen;
        screen.feed(host.take(ann));
        std::vector<size_t> labels, values;
        for (int row = 3; row <= 6; ++row) {
            const std::string line = screen.row(row);
            // The right-hand label follows the left value and its blanks.
            const size_t left_value = line.find_first_of("YN", line.find(". ") + 2);
            // Screen columns: an umlaut is two bytes and one column.
            auto column = [&](size_t at) {
                size_t n = 0;
                for (size_t i = 0; i < at; ++i) n += (static_cast<unsigned char>(line[i]) & 0xc0) != 0x80;
                return n;
            };
            labels.push_back(column(line.find_first_not_of(' ', line.find(' ', left_value))));
            values.push_back(column(line.find_last_of(' ') + 1));
        }
        for (size_t i = 1; i < labels.size(); ++i) {
            EXPECT_EQ(labels[i], labels[0]) << language << " row " << i + 3 << "\n" << screen.text();
            EXPECT_EQ(values[i], values[0]) << language << " row " << i + 3 << "\n" << screen.text();
        }
    }
}

// Up and Down go by rows, to the field nearest in column; Tab and Shift-Tab
// by fields in their order.
TEST(FullScreenForm, ArrowsMoveByRowsTabByFields)
{
    TestHost host(form_options());
    int ann = on_line(host, "Ann", keyed(true));
    open_editor(host, ann);
    Vt100Screen screen;
    screen.feed(host.take(ann));
    const int left = screen.cursor_column();
    ASSERT_EQ(screen.cursor_row(), 3);  // ANSI graphics
    struct {
        const std::string key;
        int row;
        bool right_column;
    } steps[] = {
        {down, 4, false},      // Refuse pages, below
        {tab, 4, true},        // Logoff notices, to its right
        {down, 5, true},       // Accept quick notes
        {up, 4, true},         // Logoff notices again
        {"\x1b[Z", 4, false},  // Shift-Tab: Refuse pages
        {up, 3, false},        // ANSI graphics
        {up, 12, false},       // round to the last row: When done
        {down, 3, false},      // and round to the first
    };
    for (const auto &step : steps) {
        press(host, ann, step.key);
        screen.feed(host.take(ann));
        EXPECT_EQ(screen.cursor_row(), step.row) << screen.text();
        if (step.row <= 6) EXPECT_EQ(screen.cursor_column() > left + 10, step.right_column) << screen.text();
    }
}

// A field's width counts characters: an umlaut takes one place.
TEST(FullScreenForm, TextFieldsCountCharactersNotBytes)
{
    TestHost host(form_options());
    int ann = on_line(host, "Ann", keyed(true));
    open_editor(host, ann);
    Vt100Screen screen;
    for (int i = 0; i < 8; ++i) press(host, ann, tab);  // to the handle
    screen.feed(host.take(ann));
    const int start = screen.cursor_column();
    host.keys(ann, "J\xc3\xb6rg");  // "Jörg"
    screen.feed(host.take(ann));
    EXPECT_EQ(screen.cursor_column(), start + 4);
    // Filled to its 29 places with umlauts it stays 29 places wide.
    host.keys(ann, std::string(1, '\x15'));
    for (int i = 0; i < 35; ++i) host.keys(ann, "\xc3\xa4");
    screen.feed(host.take(ann));
    std::string umlauts;
    for (int i = 0; i < 29; ++i) umlauts += "\xc3\xa4";
    EXPECT_EQ(screen.row(8), "  Handle ............... " + umlauts);
    // 58 bytes do not fit the record's 29: refused, not cut.
    press(host, ann, enter);
    EXPECT_TRUE(has(host.take(ann), "not allowed"));
    host.keys(ann, std::string(1, '\x15') + "J\xc3\xb6rg");
    press(host, ann, enter);
    press(host, ann, enter);
    press(host, ann, enter);  // DONE, on SAVE
    press(host, ann, enter);
    user_prefs p{};
    ASSERT_TRUE(read_prefs("Ann", p));
    EXPECT_STREQ(p.handle, "J\xc3\xb6rg");
}

// Leaving the form says what became of it.
TEST(FullScreenForm, SaveAndQuitSayWhatHappened)
{
    for (const bool save : {true, false}) {
        TestHost host(form_options());
        int ann = on_line(host, "Ann", keyed(true));
        open_editor(host, ann);
        press(host, ann, up);  // to DONE
        if (!save) press(host, ann, right);
        host.take(ann);
        press(host, ann, enter);
        const std::string out = host.take(ann);
        EXPECT_EQ(has(out, "Saved: your preferences are stored."), save) << out;
        EXPECT_EQ(has(out, "Nothing changed"), !save) << out;
    }
}

}  // namespace
