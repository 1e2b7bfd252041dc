// The preference editor (CONFIG at the module itself) on the host's forms:
// the line-mode form for plain terminals, the full-screen form driven key by
// key as a terminal sends them, and what a terminal emulator then shows.
#include <gtest/gtest.h>

#include <string>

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
    // The heading belongs to the full-screen form, so its absence shows which of the two forms was
    // chosen.
    EXPECT_FALSE(has(out, "User Configuration"));
    // One answer for each of the eleven fields, in form order: "yes" is for the second, "Hawk" for
    // the ninth, "7" for the chat channel at the end. An empty answer keeps the value in brackets.
    const char *answers[] = {"", "yes", "", "", "", "", "", "", "Hawk", "Hello all", "7"};
    for (const char *a : answers) host.type(ann, a);
    out = host.take(ann);
    EXPECT_TRUE(has(out, "Logon notices (Yes/No) [No]: ")) << out;
    EXPECT_TRUE(has(out, "Chat channel (0-65535) [00001]: ")) << out;
    EXPECT_TRUE(has(out, "Save or quit (SAVE/QUIT) [SAVE]: ")) << out;
    // The save question has a default too, so an empty line stores the form.
    host.type(ann, "");
    user_prefs p{};
    // Reads the stored preferences back, so the checks below do not depend on what the form
    // showed.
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
    // Ten empty answers for the ten fields before the chat channel, which takes no answer from
    // this user.
    for (int i = 0; i < 10; ++i) host.type(ann, "");
    std::string out = host.take(ann);
    // The chat channel is shown and passed over: the next answer is DONE's.
    EXPECT_TRUE(has(out, "Chat channel (0-65535) [00001]: \nSave or quit")) << out;
    // A valid channel number, but refused here: that proves the question now open is SAVE or QUIT.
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
    // The emulator keeps its contents between calls to feed, so later output, which may redraw
    // just parts of the form, lands on the picture drawn here.
    Vt100Screen screen;
    screen.feed(host.take(ann));
    // The heading is centred on 80 columns: it has 18 characters, and (80 - 18) / 2 = 31 blanks go
    // before it.
    EXPECT_EQ(screen.row(1), std::string(31, ' ') + "User Configuration");
    EXPECT_TRUE(has(screen.row(3), "ANSI graphics ........ Yes")) << screen.text();
    EXPECT_TRUE(has(screen.row(10), "Chat channel ......... 00001")) << screen.text();

    press(host, ann, right);  // DISPANSI: Yes -> No
    press(host, ann, down);   // ENLOGON
    press(host, ann, " ");    // No -> Yes
    // A note arriving meanwhile waits for the form to end.
    host.type(bob, "=Ann hello there");
    // Seven tabs from the second field reach the ninth.
    for (int i = 0; i < 7; ++i) press(host, ann, tab);  // to USRHNDL
    // Several keys in one read, with a backspace that removes the "x"; the "k" in the next read
    // completes "Hawk".
    host.keys(ann, "Hawx\b");
    host.keys(ann, "k");
    press(host, ann, enter);
    host.keys(ann, "Hi all");
    press(host, ann, enter);
    // Five backspaces remove the "00001" the field starts with, one for each digit. Without them
    // the new digits would be added to the old ones.
    host.keys(ann, "\b\b\b\b\b42");
    press(host, ann, up);
    press(host, ann, down);  // leaving and coming back keeps what was typed
    std::string out = host.take(ann);
    // Bob's note was sent while the form was open. Printed now, it would have spoilt the screen.
    EXPECT_FALSE(has(out, "hello there"));
    screen.feed(out);
    EXPECT_TRUE(has(screen.row(3), "ANSI graphics ........ No ")) << screen.text();
    EXPECT_TRUE(has(screen.row(3), "Logon notices ........ Yes")) << screen.text();
    EXPECT_EQ(screen.row(8), "  Handle ............... Hawk");
    EXPECT_EQ(screen.row(9), "  Logon message ........ Hi all");
    EXPECT_EQ(screen.row(10), "  Chat channel ......... 42");
    EXPECT_EQ(screen.cursor_row(), 10);
    // Columns count from 1. The label, dots and blanks fill 25, so the value starts in 26 and its
    // two digits leave the cursor in 28.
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
    // Saving also changes the running session, not just the stored record: the ANSI field was set
    // to No at the start.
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
    // A new, empty emulator, and the earlier output has been thrown away. The rows can therefore
    // come just from a complete redraw, which must include the change to No that is not saved yet.
    Vt100Screen screen;
    screen.feed(host.take(ann));
    EXPECT_EQ(screen.row(1), std::string(31, ' ') + "User Configuration");
    EXPECT_TRUE(has(screen.row(3), "ANSI graphics ........ No ")) << screen.text();
    EXPECT_TRUE(has(screen.row(10), "Chat channel ......... 00001")) << screen.text();
    host.keys(ann, naws_100x30);  // the same size again: nothing to draw
    // Compared with the empty string, so even a stray cursor movement would fail.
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

}  // namespace
