// The screen pause through the test host and the module's own commands: a
// screenful, the "More" prompt, the answer, and output held in the queue
// meanwhile (paced lists wait for the reader, nothing is lost); what others
// send passes it.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "module_api/services.h"
#include "server/accounts/account_service.h"
#include "server/engine/engine.h"
#include "server/engine/test_seams.h"
#include "server/testhost/test_host.h"

using karven::test::TestAccount;
using karven::test::TestHost;
using karven::test::TestHostOptions;
using std::chrono::seconds;

namespace {

const std::string more = "-- More -- (Enter to go on, N to stop) ";
const std::string top_prompt = "\nMain menu (? for help): ";
// Rows of a page for the default page length of 24.
constexpr int page_rows = 23;

TestHostOptions options(int channels = 4)
{
    TestHostOptions o;
    o.channels = channels;
    o.tagged_messages = false;
    o.options = {{66, "no"}};  // no who's-online list at logon
    return o;
}

int log_on(TestHost &host, const std::string &id, TestAccount spec = {})
{
    host.add_user(id, spec);
    const int chan = host.logon(id);
    host.take(chan);
    return chan;
}

int reader(TestHost &host, const std::string &id = "Ann", bool ansi = false)
{
    TestAccount spec;
    spec.screen_pause = true;
    spec.ansi = ansi;
    return log_on(host, id, spec);
}

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

int count_of(const std::string &text, const std::string &part)
{
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

bool ends_with(const std::string &text, const std::string &tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string repeat(const std::string &part, int times)
{
    std::string s;
    for (int i = 0; i < times; ++i) s += part;
    return s;
}

// The command listing as a user without screen pause gets it: the long
// output every test pages through.
std::string listing_without_pause(TestHost &host)
{
    const int bob = log_on(host, "Bob");
    host.type(bob, "=?");
    const std::string all = host.take(bob);
    EXPECT_GT(count_of(all, "\n"), page_rows + 5) << "the listing no longer needs two pages: " << all;
    return all;
}

// The first `rows` lines of text, line ends included.
std::string first_rows(const std::string &text, int rows)
{
    std::size_t at = 0;
    for (int i = 0; i < rows && at != std::string::npos; ++i) at = text.find('\n', at) + 1;
    return text.substr(0, at);
}

TEST(ScreenPause, AScreenfulThenThePromptAndEnterShowsTheRestWithNothingLost)
{
    TestHost host(options());
    const std::string listing = listing_without_pause(host);
    const int ann = reader(host);
    const int capacity = btuoba(ann);

    host.type(ann, "=?");
    const std::string page1 = host.take(ann);
    EXPECT_EQ(page1, first_rows(listing, page_rows) + more);
    EXPECT_LT(btuoba(ann), capacity) << "the rest waits in the queue";
    EXPECT_EQ(host.queued(ann), 0u) << "but not for the client";

    // Nothing more while nobody answers, however long.
    host.advance(seconds(5));
    EXPECT_EQ(host.take(ann), "");

    host.type(ann, "");
    const std::string page2 = host.take(ann);
    EXPECT_EQ(page1.substr(0, page1.size() - more.size()) + page2, listing)
        << "the answer is not a command, and the rest is all there";
    EXPECT_EQ(btuoba(ann), capacity);

    // Any answer but N goes on; each page is counted afresh from the answer.
    host.type(ann, "=?");
    host.take(ann);
    host.type(ann, "go on, please");
    EXPECT_FALSE(has(host.take(ann), "not a choice"));
}

TEST(ScreenPause, WithoutEchoTheNextPageStartsOnANewLine)
{
    TestHost host(options());
    const int ann = reader(host);
    host.type(ann, "=E");  // echo off: Enter is not shown either
    host.take(ann);
    host.type(ann, "=?");
    ASSERT_TRUE(ends_with(host.take(ann), more));
    host.type(ann, "");
    EXPECT_EQ(host.take(ann).substr(0, 1), "\n");
}

TEST(ScreenPause, NThrowsTheRestAwayAndShowsThePromptOfWhereTheUserIs)
{
    for (const char *answer : {"N", "n", "  n "}) {
        TestHost host(options());
        const int ann = reader(host);
        const int capacity = btuoba(ann);
        host.type(ann, "=?");
        ASSERT_TRUE(ends_with(host.take(ann), more));
        host.type(ann, answer);
        EXPECT_EQ(host.take(ann), top_prompt) << "answer \"" << answer << "\"";
        EXPECT_EQ(btuoba(ann), capacity);

        host.type(ann, "=?");
        EXPECT_TRUE(ends_with(host.take(ann), more)) << "the next long output pauses again";
    }
}

TEST(ScreenPause, TheSpCommandSwitchesThePauseAtOnce)
{
    TestHost host(options());
    const std::string listing = listing_without_pause(host);
    const int ann = reader(host);

    host.type(ann, "=SP");
    EXPECT_TRUE(has(host.take(ann), "Screen pause is now off."));
    host.type(ann, "=?");
    EXPECT_EQ(host.take(ann), listing);

    host.type(ann, "=SP");
    EXPECT_TRUE(has(host.take(ann), "Screen pause is now on."));
    host.type(ann, "=?");
    EXPECT_TRUE(ends_with(host.take(ann), more));
}

TEST(ScreenPause, NoPauseForPageLengthTwoOrLessAndForGraphicalClients)
{
    struct Case {
        const char *name;
        bool screen_pause;
        int page_length;  // written into the on-line account; -1 = as stored
        bool graphical;
    } cases[] = {
        {"page length 2", false, -1, false}, {"page length 0", true, 0, false}, {"graphical client", true, -1, true}};
    for (const Case &c : cases) {
        TestHost host(options());
        const std::string listing = listing_without_pause(host);
        TestAccount spec;
        spec.screen_pause = c.screen_pause;
        const int ann = log_on(host, "Ann", spec);
        if (c.page_length >= 0) uacoff(ann)->page_length = static_cast<uint8_t>(c.page_length);
        if (c.graphical) usroff(ann)->channel_flags |= CHF_GRAPHICAL;
        host.type(ann, "=?");
        EXPECT_EQ(host.take(ann), listing) << c.name;
    }
}

TEST(ScreenPause, RowsAreCountedAsTheScreenShowsThem)
{
    struct Case {
        const char *name;
        std::string text;  // starts on a fresh row
        int rows;
    } cases[] = {
        {"a row of the full width", std::string(80, 'x') + "\r", 1},
        {"one character more wraps", std::string(81, 'x') + "\r", 2},
        {"two full rows", std::string(160, 'x') + "\r", 2},
        {"escape sequences take no room", "\x1b[1;33m" + std::string(80, 'x') + "\x1b[0m\r", 1},
        {"a character of two bytes is one column", repeat("\xc3\xa4", 80) + "\r", 1},
        {"CR LF is one line end, CR and LF each one", "a\r\nb\rc\n", 3},
    };
    for (const Case &c : cases) {
        TestHost host(options());
        const int ann = reader(host, "Ann", true);
        host.type(ann, "");  // a new page: the menu prompt takes one row and starts the next
        std::string text = "\r" + c.text;
        for (int i = 1; i <= 30; ++i) text += "short " + std::to_string(i) + "\r";
        karven::host::send_text(ann, text);
        const std::string page = host.take(ann);
        ASSERT_TRUE(ends_with(page, more)) << c.name;
        const int shown = page_rows - 2 - c.rows;
        EXPECT_TRUE(has(page, "short " + std::to_string(shown) + "\n")) << c.name << ": " << page;
        EXPECT_FALSE(has(page, "short " + std::to_string(shown + 1) + "\n")) << c.name << ": " << page;
    }
}

// A page the output fills to its last row: a pause only where something is
// left to show, and whatever is held has the prompt in front of it.
TEST(ScreenPause, APageFilledExactlyPausesOnlyWhenMoreFollows)
{
    struct Case {
        const char *name;
        int lines;  // rows of output after the menu prompt's row and its line end
        bool pauses;
    } cases[] = {
        {"filled exactly, nothing more", page_rows - 2, false},
        {"filled exactly, more following", page_rows - 1, true},
        {"one line over", page_rows, true},
    };
    for (const Case &c : cases) {
        TestHost host(options());
        const int ann = reader(host);
        const int capacity = btuoba(ann);
        host.type(ann, "");  // a new page: the menu prompt takes one row and starts the next
        host.take(ann);
        std::string text = "\r";
        for (int i = 1; i <= c.lines; ++i) text += "line " + std::to_string(i) + "\r";
        karven::host::send_text(ann, text);
        const std::string page = host.take(ann);
        const std::string last_shown = "line " + std::to_string(page_rows - 2) + "\n";
        EXPECT_TRUE(has(page, last_shown)) << c.name << ": " << page;
        EXPECT_FALSE(has(page, "line " + std::to_string(page_rows - 1) + "\n")) << c.name << ": " << page;
        EXPECT_EQ(ends_with(page, more), c.pauses) << c.name << ": " << page;
        if (!c.pauses) {
            EXPECT_EQ(btuoba(ann), capacity) << c.name << ": nothing held";
            // Output after the full page is held, behind a visible prompt.
            karven::host::send_text(ann, "late\r");
            EXPECT_EQ(host.take(ann), more) << c.name;
        }
        host.type(ann, "");
        const std::string rest = host.take(ann);
        EXPECT_FALSE(has(rest, more)) << c.name << ": " << rest;
        EXPECT_TRUE(has(rest, c.pauses ? "line " + std::to_string(c.lines) + "\n" : "late\n"))
            << c.name << ": " << rest;
        EXPECT_EQ(btuoba(ann), capacity) << c.name;
    }
}

// What others send flows past a pause that holds the user's own output:
// the page arrives at once, the rest of the listing when he answers.
TEST(ScreenPause, TextInjectedWhilePausedArrivesAtOnce)
{
    TestHost host(options());
    const int ann = reader(host);
    const int ben = log_on(host, "Ben");
    host.type(ann, "=?");
    ASSERT_TRUE(ends_with(host.take(ann), more));
    const int room = btuoba(ann);

    host.type(ben, "=P Ann hello there");
    EXPECT_TRUE(has(host.take(ben), "Page sent to Ann."));
    const std::string page = host.take(ann);
    EXPECT_TRUE(has(page, "hello there")) << page;
    EXPECT_FALSE(has(page, "=XF")) << "the listing stays held";
    EXPECT_EQ(btuoba(ann), room) << "the page is out of the queue";

    host.type(ann, "");
    const std::string rest = host.take(ann);
    EXPECT_TRUE(has(rest, "=XF")) << rest;
    EXPECT_FALSE(has(rest, "hello there")) << rest;
}

// A caller who sits in the chat and reads is never stopped by a pause he
// did not ask for: chat lines are not his command's output.
TEST(ScreenPause, ChatLinesAndNoticesDoNotCountTowardThePause)
{
    TestHost host(options());
    const int ann = reader(host);
    const int ben = log_on(host, "Ben");
    host.type(ann, "=T 1");
    host.type(ben, "=T 1");
    host.take(ann);
    for (int i = 0; i < 3 * page_rows; ++i) host.type(ben, "!line " + std::to_string(i));
    const std::string got = host.take(ann);
    EXPECT_FALSE(has(got, more)) << got;
    EXPECT_EQ(count_of(got, "line "), 3 * page_rows) << got;

    // His own command still pauses, counted from his line.
    host.type(ann, "=?");
    EXPECT_TRUE(ends_with(host.take(ann), more));
}

// The page is as long as the screen the terminal reports.
TEST(ScreenPause, ThePageFollowsTheTerminalsReportedHeight)
{
    TestHost host(options());
    const std::string listing = listing_without_pause(host);
    const int ann = reader(host);
    karven::host::set_terminal(ann, 80, 12, "");
    host.type(ann, "=?");
    EXPECT_EQ(host.take(ann), first_rows(listing, 11) + more);
    host.type(ann, "n");
    host.take(ann);
    for (int height : {30, 40}) {
        karven::host::set_terminal(ann, 80, height, "");
        host.type(ann, "=?");
        EXPECT_EQ(host.take(ann), first_rows(listing, height - 1) + more) << "height " << height;
        host.type(ann, "n");
        host.take(ann);
    }
}

TEST(ScreenPause, AHangUpWhilePausedSendsWhatWasHeldAndTheGoodbye)
{
    TestHostOptions o = options();
    o.idle_timeout_minutes = 1;
    TestHost host(o);
    const int ann = reader(host);
    host.type(ann, "=?");
    ASSERT_TRUE(ends_with(host.take(ann), more));
    host.advance(seconds(61));
    const std::string rest = host.take(ann);
    EXPECT_TRUE(has(rest, "=XF")) << rest;
    EXPECT_TRUE(has(rest, "No input for a minute")) << rest;
    EXPECT_FALSE(host.on_line(ann));
}

// A short page and a small output room, so the paced who's-online list of
// a few users spans pages and is formatted in slices as the reader reads.
constexpr int list_users = 20;
constexpr int list_page_length = 10;
// The list leaves 256 free: a few lines a slice.  The room must also hold
// the logon's closing output (the main menu, its hints and the prompt, over
// 380 bytes), which is written in one go: what does not fit is dropped.
constexpr int list_room = 640;

void fill_list(TestHost &host)
{
    for (int i = 0; i < list_users; ++i) log_on(host, "U" + std::to_string(100 + i));
}

// What the reader gets until the next prompt (or until the list went quiet),
// with the one-second kicks running meanwhile.
std::string read_page(TestHost &host, int chan)
{
    std::string page;
    for (int quiet = 0; quiet < 3 && !ends_with(page, more);) {
        const std::string got = host.take(chan);
        page += got;
        quiet = got.empty() ? quiet + 1 : 0;
        if (!ends_with(page, more)) host.advance(seconds(1));
    }
    return page;
}

// Answers each prompt with Enter until a page ends without one; every page
// but the last is a full one.  All pages, the first included.
std::string read_on(TestHost &host, int chan, const std::string &first)
{
    std::string all = first;
    std::string page = first;
    for (int n = 2; n <= 10 && ends_with(page, more); ++n) {
        host.type(chan, "");
        page = read_page(host, chan);
        all += page;
        if (ends_with(page, more)) {
            EXPECT_EQ(count_of(page, "\n"), list_page_length - 1) << "page " << n << ": " << page;
        }
    }
    EXPECT_FALSE(ends_with(page, more)) << all;
    return all;
}

void expect_whole_list(const std::string &all)
{
    EXPECT_GE(count_of(all, more), 2) << all;
    for (int i = 0; i < list_users; ++i)
        EXPECT_EQ(count_of(all, "  U" + std::to_string(100 + i) + " in"), 1) << "U" << 100 + i << " in " << all;
    EXPECT_EQ(count_of(all, "Users on line at"), 1);
}

TEST(ScreenPause, APacedWhosOnlineListWaitsForTheReader)
{
    TestHost host(options(list_users + 2));
    fill_list(host);
    const int ann = reader(host);
    uacoff(ann)->page_length = list_page_length;
    karven::host::set_output_capacity(ann, list_room);
    host.take_console();

    host.type(ann, "=U");
    const std::string first = read_page(host, ann);
    ASSERT_TRUE(ends_with(first, more)) << first;
    EXPECT_EQ(count_of(first, "\n"), list_page_length - 1) << first;
    host.advance(seconds(5));
    EXPECT_EQ(host.take(ann), "") << "the list waits for the answer";

    const std::string all = read_on(host, ann, first);
    expect_whole_list(all);
    EXPECT_EQ(count_of(all, "  Ann in"), 1);
    EXPECT_FALSE(has(host.take_console(), "output queue full")) << "nothing was dropped";
}

TEST(ScreenPause, TheListAtLogonHoldsTheLogonUntilTheLastPage)
{
    TestHostOptions o = options(list_users + 2);
    o.options.clear();  // the who's-online list at logon
    TestHost host(o);
    fill_list(host);
    TestAccount spec;
    spec.screen_pause = true;
    host.add_user("Ann", spec);
    account_rec account{};
    ASSERT_TRUE(karven::host::load_account("Ann", account));
    account.page_length = list_page_length;
    ASSERT_TRUE(karven::host::store_account(account));

    const int ann = host.connect();
    karven::host::set_output_capacity(ann, list_room);
    host.type(ann, "Ann");
    host.type(ann, spec.password);
    const std::string first = read_page(host, ann);
    ASSERT_TRUE(ends_with(first, more)) << first;
    host.advance(seconds(5));
    EXPECT_EQ(host.take(ann), "");
    EXPECT_EQ(usroff(ann)->channel_state, static_cast<uint32_t>(CHS_LOGON)) << "the logon step waits for the reader";

    const std::string all = read_on(host, ann, first);
    expect_whole_list(all);
    EXPECT_EQ(usroff(ann)->channel_state, static_cast<uint32_t>(CHS_ACTIVE));
    EXPECT_TRUE(ends_with(all, "Main menu (? for help): ")) << all;
    EXPECT_FALSE(has(host.take_console(), "output queue full")) << "nothing was dropped";
}

}  // namespace
