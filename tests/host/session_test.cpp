// The logon dialogue and the host's top-level menu, through the test host.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <vector>

#include "module_api/records.h"
#include "module_api/services.h"
#include "server/accounts/account_service.h"
#include "server/engine/engine.h"
#include "server/common/host_messages.h"
#include "server/testhost/test_host.h"

namespace {

using karven::test::TestHost;
using namespace std::chrono_literals;

// A plain substring search in which upper and lower case count, so a check pins a phrase and
// leaves the text around it free to change.
bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// The flags go into the account as given; 0 sets none, and ACF_SUSPENDED makes an account that is
// refused even with its right password.
karven::test::TestAccount with_password(const std::string &password, unsigned flags = 0)
{
    karven::test::TestAccount spec;
    spec.password = password;
    spec.account_flags = flags;
    return spec;
}

// A host of the given size without modules.
karven::test::TestHostOptions host_options(int channels)
{
    karven::test::TestHostOptions options;
    options.channels = channels;
    options.modules = {};
    return options;
}

// gtest builds a new fixture object for every test, so each one starts with its own host and the
// two accounts. Tests that need another table size use plain TEST and build their host themselves.
class SessionTest : public ::testing::Test {
protected:
    SessionTest()
    {
        host.add_user("Alice", with_password("alice1"));
        host.add_user("Bert", with_password("bert12"));
    }

    // Types a line; the test host lets a password check on a worker answer
    // before it returns.
    std::string say(int chan, const std::string &line)
    {
        // Reading the channel also empties it, so the returned text is what came since the last
        // read. Checks that something is absent depend on this: an old prompt left unread would
        // turn up in the next answer.
        host.type(chan, line);
        return host.take(chan);
    }

    int logged_on(const std::string &id, const std::string &password)
    {
        // Goes through the dialogue as a caller would and checks the end of the menu prompt.
        // EXPECT is used because gtest's ASSERT macros need a function returning void; after a
        // failed logon the channel is therefore still returned and the test goes on.
        int c = host.connect();
        host.take(c);
        say(c, id);
        std::string out = say(c, password);
        EXPECT_TRUE(has(out, "? for help): ")) << out;
        return c;
    }

    TestHost host;
};

TEST_F(SessionTest, LogonAsksUserIdThenPasswordAndReachesTheMenu)
{
    int c = host.connect();
    std::string greeting = host.take(c);
    EXPECT_TRUE(has(greeting, "User-ID:")) << greeting;
    EXPECT_TRUE(has(greeting, "NEW")) << "sign-up is on by default: " << greeting;
    // The id is typed in lower case on purpose: ids match whatever their case, while the welcome
    // and the log line below show the spelling stored with the account.
    EXPECT_TRUE(has(say(c, "alice"), "Password:"));
    std::string menu = say(c, "alice1");
    EXPECT_TRUE(has(menu, "Welcome, Alice!")) << menu;
    EXPECT_TRUE(has(menu, "Who is on line")) << menu;
    EXPECT_TRUE(has(menu, "Main menu (? for help): ")) << menu;
    EXPECT_TRUE(has(host.console(), "logon: Alice"));
}

TEST_F(SessionTest, ASizeToldBeforeLogonReachesTheAccountsScreenSize)
{
    using namespace std::string_literals;
    int c = host.connect();
    // After the telnet bytes ff fa 1f come two 16-bit numbers, high byte first: 00 64 is 100
    // columns and 00 28 is 40 rows; ff f0 ends the message. The s suffix is needed because the
    // text holds zero bytes: built from a plain char pointer, the string would stop right after
    // 1f.
    host.keys(c, "\xff\xfa\x1f\x00\x64\x00\x28\xff\xf0"s);  // NAWS 100 x 40
    say(c, "Alice");
    say(c, "alice1");
    // The size arrived when no account was known yet, so the host has to keep it with the
    // connection and copy it into the account record at logon.
    EXPECT_EQ(uacoff(c)->screen_width, 100);
    EXPECT_EQ(uacoff(c)->screen_height, 40);
    // Here 00 78 is 120 and 00 32 is 50. With the caller logged on, the account record has to
    // follow at once, without another logon.
    host.keys(c, "\xff\xfa\x1f\x00\x78\x00\x32\xff\xf0"s);  // and a resize on line
    EXPECT_EQ(uacoff(c)->screen_width, 120);
    EXPECT_EQ(uacoff(c)->screen_height, 50);
}

// The first failure costs 2 s, the second 4 s, and the third ends the call. Each delay is checked
// from both sides: no prompt one second before its end, the prompt at its end.
TEST_F(SessionTest, RefusedPairsArePromptedAgainAfterAGrowingDelayAndThenHungUp)
{
    int c = host.connect();
    host.take(c);
    say(c, "Alice");
    EXPECT_TRUE(has(say(c, "wrong1"), "not accepted"));
    // A line typed during the delay is dropped, not kept as the next user id. Otherwise "Nobody"
    // below would be taken as its password, and the log would not report an unknown id of 6
    // characters.
    EXPECT_FALSE(has(say(c, "typed meanwhile"), "User-ID:"));
    host.advance(1s);
    EXPECT_FALSE(has(host.take(c), "User-ID:"));
    host.advance(1s);
    EXPECT_TRUE(has(host.take(c), "User-ID:"));

    // An unknown id is refused in the very same words.
    say(c, "Nobody");
    // The same words for a wrong password and an unknown id keep a caller from finding out which
    // accounts exist.
    EXPECT_TRUE(has(say(c, "wrong2"), "not accepted"));
    host.advance(3s);
    EXPECT_FALSE(has(host.take(c), "User-ID:")) << "the second failure waits longer";
    host.advance(1s);
    EXPECT_TRUE(has(host.take(c), "User-ID:"));

    say(c, "Alice");
    std::string last = say(c, "wrong3");
    EXPECT_TRUE(has(last, "Too many failed attempts")) << last;
    EXPECT_FALSE(host.on_line(c));

    std::string console = host.console();
    EXPECT_TRUE(has(console, "logon refused: user id \"Alice\"")) << console;
    // An unknown id may be a password typed at the wrong prompt.
    EXPECT_TRUE(has(console, "an unknown user id of 6 characters")) << console;
    // The log gives the length of an unknown id, 6 for "Nobody", in place of its text, whereas the
    // id of an existing account is written out.
    EXPECT_FALSE(has(console, "Nobody")) << console;
    for (auto pw : {"wrong1", "wrong2", "wrong3"}) EXPECT_FALSE(has(console, pw)) << "password in the log";
}

// Both callers come from the same address. Caller a fails at 0 s, b's password is checked at 2 s
// and refused, and as the address's second failure it costs 4 s, so b is prompted at 6 s: still
// nothing at 5 s.
TEST_F(SessionTest, ADelayOfACallerWhoLeftReleasesNobodyEarly)
{
    int a = host.connect();
    host.take(a);
    say(a, "Alice");
    say(a, "nope11");  // 2 s
    int b = host.connect();
    host.take(b);
    say(b, "Bert");
    // Checked once the address has waited out its back-off (2 s); refused,
    // the address's second failure: 4 s to the next prompt.
    EXPECT_FALSE(has(say(b, "nope22"), "not accepted"));
    // The new caller gets a's channel number while a's delay is still running. The checks on b
    // then show that neither the hang-up nor the reuse of the channel shortens b's wait.
    host.hangup(a);
    int c = host.connect();
    EXPECT_EQ(c, a) << "the channel is taken again";
    host.advance(2s);
    EXPECT_TRUE(has(host.take(b), "not accepted"));
    host.advance(3s);
    EXPECT_FALSE(has(host.take(b), "User-ID:"));
    host.advance(1s);
    EXPECT_TRUE(has(host.take(b), "User-ID:"));
}

// Bert's first failure falls at 0 s and the second at 2 s, which makes the next check wait 4 s
// more, until 6 s.
TEST_F(SessionTest, RecentFailuresSlowTheAccountFromAnyConnection)
{
    int a = host.connect();
    host.take(a);
    say(a, "Bert");
    say(a, "nope11");
    host.advance(2s);
    say(a, "Bert");
    say(a, "nope22");

    // A second line tries the right password at once: the account waits out
    // its back-off first.
    int b = host.connect();
    host.take(b);
    say(b, "Bert");
    // The password is neither refused nor lost: it is held until the wait is over, and the welcome
    // then comes without anything more being typed.
    EXPECT_FALSE(has(say(b, "bert12"), "Welcome"));
    host.advance(4s);
    EXPECT_TRUE(has(host.take(b), "Welcome, Bert!"));
}

TEST_F(SessionTest, SuspendedAccountIsRefusedWithAMessage)
{
    host.add_user("Carl", with_password("carl12", ACF_SUSPENDED));
    int c = host.connect();
    host.take(c);
    say(c, "Carl");
    // The right password is given, so this is no failed guess: the message and the next User-ID
    // prompt arrive together, with no clock advance between them.
    std::string out = say(c, "carl12");
    EXPECT_TRUE(has(out, "suspended")) << out;
    EXPECT_TRUE(has(out, "User-ID:")) << out;
    EXPECT_FALSE(has(out, "Welcome")) << out;
}

// Only the right password learns that the account is on line, and its
// owner may take the session over; a wrong one is refused and counted.
TEST_F(SessionTest, TheOwnerOfAnAccountOnLineMayTakeItOver)
{
    int old = logged_on("Alice", "alice1");
    host.take(old);
    int c = host.connect();
    host.take(c);
    say(c, "Alice");
    std::string out = say(c, "alice2");
    EXPECT_TRUE(has(out, "not accepted")) << out;
    // A wrong password must not reveal that Alice is on line; the question about taking over comes
    // after the right one.
    EXPECT_FALSE(has(out, "on line")) << out;
    EXPECT_TRUE(has(host.console(), "logon refused: user id \"Alice\""));
    // The refusal above costs the usual 2 s. Without this step the next user id would fall into
    // the delay and be dropped.
    host.advance(2s);
    host.take(c);

    say(c, "Alice");
    out = say(c, "alice1");
    EXPECT_TRUE(has(out, "Alice is already on line.\nTake that session over (Y/N)? ")) << out;
    // An answer other than yes or no repeats the question and leaves both sessions as they are.
    EXPECT_TRUE(has(say(c, "maybe"), "Take that session over")) << "only Y or N";
    EXPECT_TRUE(has(say(c, "n"), "User-ID:"));
    EXPECT_TRUE(host.on_line(old));

    // Declining is not counted as a failure, so the dialogue can start again at once without
    // advancing the clock.
    say(c, "Alice");
    say(c, "alice1");
    out = say(c, "y");
    EXPECT_TRUE(has(out, "Welcome, Alice!")) << out;
    EXPECT_TRUE(has(host.take(old), "taken over by a new logon")) << "the other session is told";
    EXPECT_FALSE(host.on_line(old));
    EXPECT_TRUE(has(host.console(), "takes over the session on channel " + std::to_string(old)));
    // The old session has left the list by the time the new one asks, so the same account is not
    // counted twice.
    EXPECT_TRUE(has(say(c, "w"), "1 on line."));
}

// The whole dialogue has a time, which typing does not extend; once logged
// on, the caller is no longer bound by it.
TEST_F(SessionTest, TheLogonDialogueHasOneMinuteWhateverIsTyped)
{
    // Both callers connect at the same moment, so the minute of one would end with that of the
    // other; that user stays on line past it shows that the logon lifted the limit.
    int idle = host.connect();
    int user = host.connect();
    host.take(idle);
    // Five rounds of 10 s with an empty line each bring the clock to 50 s. Then 9 s more make 59
    // s, still on line, and the last second reaches the 60 s limit.
    for (int i = 0; i < 5; ++i) {
        host.advance(10s);
        say(idle, "");
    }
    say(user, "Bert");
    say(user, "bert12");
    host.advance(9s);
    EXPECT_TRUE(host.on_line(idle));
    host.advance(1s);
    EXPECT_TRUE(has(host.take(idle), "The time for logging on is up"));
    EXPECT_FALSE(host.on_line(idle));
    EXPECT_TRUE(host.on_line(user));
    EXPECT_TRUE(has(host.console(), "logon timed out"));
}

// Callers who have not logged on: a few at a time from one address; the
// rest are turned away at once, and those who logged on do not count.
TEST(SessionLimits, OneAddressHoldsOnlyAFewLinesAtTheLogonPrompt)
{
    // Eight lines are more than this test fills, so the fifth caller is turned away because of the
    // address and not because the table is full.
    TestHost host(host_options(8));
    host.add_user("Bert", with_password("bert12"));
    auto say = [&](int chan, const std::string &line) {
        host.type(chan, line);
        return host.take(chan);
    };
    std::vector<int> at_prompt;
    for (int i = 0; i < 3; ++i) at_prompt.push_back(host.connect("192.0.2.7"));
    int first = host.connect("192.0.2.7");
    EXPECT_TRUE(host.on_line(first)) << "four at once are allowed";
    int fifth = host.connect("192.0.2.7");
    EXPECT_TRUE(has(host.take(fifth), "Too many callers from your address"));
    EXPECT_FALSE(host.on_line(fifth));
    EXPECT_TRUE(has(host.console(), "connection from 192.0.2.7 refused"));

    int other = host.connect("198.51.100.1");
    EXPECT_TRUE(has(host.take(other), "User-ID:")) << "another address is not affected";
    host.hangup(other);

    host.take(first);
    say(first, "Bert");
    EXPECT_TRUE(has(say(first, "bert12"), "Welcome"));
    // With first logged on, three callers from this address are left at the prompt, and this one
    // is the fourth again.
    int again = host.connect("192.0.2.7");
    EXPECT_TRUE(has(host.take(again), "User-ID:")) << "a caller who logged on frees his place";
}

std::size_t count_of(const std::string &text, const std::string &part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// A connect loop is refused thousands of times a second: each address's
// refusals are one line as they start, then one count per minute.
TEST(SessionLimits, RepeatedRefusalsOfAnAddressAreLoggedOncePerInterval)
{
    TestHost host(host_options(12));
    const std::string flooder = "192.0.2.7", other = "198.51.100.1";
    for (int i = 0; i < 4; ++i) host.connect(flooder);
    for (int i = 0; i < 4; ++i) host.connect(other);
    host.take_console();
    for (int i = 0; i < 300; ++i) {
        const int refused = host.connect(flooder);
        ASSERT_FALSE(host.on_line(refused)) << i;
    }
    const int other_refused = host.connect(other);
    EXPECT_FALSE(host.on_line(other_refused));
    std::string log = host.take_console();
    EXPECT_EQ(count_of(log, "connection from 192.0.2.7 refused: 4 connections from it are logging on\n"), 1u) << log;
    EXPECT_EQ(count_of(log, "connection from 198.51.100.1 refused"), 1u) << "each address has its own line";

    host.advance(30s);
    for (int i = 0; i < 5; ++i) host.connect(flooder);
    host.advance(29s);
    EXPECT_EQ(count_of(host.take_console(), "refused"), 0u) << "nothing more within the minute";
    host.advance(2s);
    log = host.take_console();
    EXPECT_EQ(count_of(log, "connection from 192.0.2.7 refused: 4 connections from it are logging on (refused 304 "
                            "more times in the last 60 s)"),
              1u)
        << log;
    EXPECT_EQ(count_of(log, "connection from 198.51.100.1 refused"), 0u) << "once refused, nothing to count";

    // A quiet minute forgets the address: its next refusal is logged at once.
    host.advance(61s);
    EXPECT_EQ(count_of(host.take_console(), "refused"), 0u);
    for (int i = 0; i < 4; ++i) host.connect(flooder);
    host.connect(flooder);
    EXPECT_EQ(count_of(host.take_console(), "connection from 192.0.2.7 refused"), 1u);
}

// The largest table the settings allow: a caller takes the lowest free line,
// and a line freed anywhere is the next one taken.
TEST(SessionLimits, TheLargestTableGivesTheLowestFreeLine)
{
    TestHost host(host_options(karven::host::max_channels));
    std::vector<int> chans;
    // Every caller has an address of its own, which keeps the limit per address out of this test.
    for (int i = 0; i < 4; ++i) chans.push_back(host.connect("198.51.100." + std::to_string(i + 1)));
    EXPECT_EQ(chans, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(has(host.take(3), "User-ID:"));
    host.hangup(2);
    host.hangup(0);
    EXPECT_EQ(host.connect("198.51.100.9"), 0);
    EXPECT_EQ(host.connect("198.51.100.10"), 2);
    EXPECT_EQ(host.connect("198.51.100.11"), 4);
}

// One connection per guess gains nothing: the address's failures carry over
// to its next connection, and only that address is slowed.
TEST_F(SessionTest, FailuresOfAnAddressSlowItsNextConnection)
{
    int c = host.connect("192.0.2.8");
    say(c, "Nobody");
    EXPECT_TRUE(has(say(c, "wrong1"), "not accepted"));
    host.hangup(c);

    c = host.connect("192.0.2.8");
    say(c, "Bert");
    const std::string waiting = say(c, "bert12");
    EXPECT_FALSE(has(waiting, "Welcome")) << "waits out the address's back-off";
    EXPECT_TRUE(has(waiting, "One moment, please.")) << "and says so at once: " << waiting;
    int elsewhere = host.connect("198.51.100.2");
    say(elsewhere, "Alice");
    EXPECT_TRUE(has(say(elsewhere, "alice1"), "Welcome")) << "another address is not slowed";
    host.advance(2s);
    EXPECT_TRUE(has(host.take(c), "Welcome, Bert!"));
}

// However many connections guess at one account, its checks run one at a
// time, each after the back-off of the failure before.
TEST(SessionLimits, ParallelConnectionsGetNoMoreGuessesThanOne)
{
    TestHost host(host_options(33));
    host.add_user("Bert", with_password("bert12"));
    std::vector<int> lines;
    for (int i = 0; i < 32; ++i) {
        lines.push_back(host.connect("198.51.100." + std::to_string(i + 10)));
        host.type(lines.back(), "Bert");
    }
    // Passwords go in with type_now and the host runs once afterwards, so that all 32 guesses are
    // waiting together. With type, each check could be answered before the next guess was entered.
    for (int c : lines) host.type_now(c, "guess" + std::to_string(c));
    host.run();
    // Counts the refusals since the last call, because take empties each line as it is read.
    auto refused = [&] {
        int n = 0;
        for (int c : lines) n += has(host.take(c), "not accepted");
        return n;
    };
    // One guess is checked at 0 s, the next at 2 s and the third at 6 s, with none at 5 s. That is
    // the pace a single connection would get, 2 s and then 4 s.
    EXPECT_EQ(refused(), 1);
    host.advance(2s);
    EXPECT_EQ(refused(), 1) << "the next after 2 s";
    host.advance(3s);
    EXPECT_EQ(refused(), 0) << "the one after that waits 4 s";
    host.advance(1s);
    EXPECT_EQ(refused(), 1);
}

TEST_F(SessionTest, NewUserSignsUpAndCanLogOnLater)
{
    int c = host.connect();
    host.take(c);
    EXPECT_TRUE(has(say(c, "new"), "Choose a User-ID"));
    EXPECT_TRUE(has(say(c, "#bad"), "A User-ID has"));
    EXPECT_TRUE(has(say(c, std::string(30, 'x')), "A User-ID has"));
    EXPECT_TRUE(has(say(c, "alice"), "is taken"));
    EXPECT_TRUE(has(say(c, "Dora Duck"), "Choose a password"));
    EXPECT_TRUE(has(say(c, "ab"), "3 to 9 characters"));
    EXPECT_TRUE(has(say(c, "tenletters"), "3 to 9 characters"));
    // Typed at a terminal, a too long password is refused, not cut to nine.
    host.keys(c, "thirteenchars\r");
    EXPECT_TRUE(has(host.take(c), "3 to 9 characters"));
    EXPECT_TRUE(has(say(c, "dora12"), "again"));
    std::string out = say(c, "dora13");
    EXPECT_TRUE(has(out, "differ")) << out;
    EXPECT_TRUE(has(out, "Choose a password")) << out;
    say(c, "dora12");
    out = say(c, "dora12");
    EXPECT_TRUE(has(out, "Your account Dora Duck is ready")) << out;
    EXPECT_TRUE(has(out, "? for help): ")) << out;
    EXPECT_TRUE(has(say(c, "o"), "Goodbye"));

    logged_on("dora duck", "dora12");
}

// A sign-up the account store refuses says so without naming the server's
// folders; the log has the detail.
TEST_F(SessionTest, AFailedSignUpShowsNoServerPath)
{
    // A temporary trigger belongs to the SQLite connection that made it, so it has to be created
    // through the host's own handle. It makes inserts into accounts fail from here on; Alice and
    // Bert were added before. ASSERT stops the test if the trigger is missing, since the sign-up
    // would then succeed.
    ASSERT_EQ(sqlite3_exec(karven::host::host_db(),
                           "CREATE TEMP TRIGGER full_disk BEFORE INSERT ON accounts "
                           "BEGIN SELECT RAISE(FAIL, 'database or disk is full'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    int c = host.connect();
    say(c, "new");
    say(c, "Dora");
    say(c, "dora12");
    std::string out = say(c, "dora12");
    EXPECT_TRUE(has(out, "The account could not be created.\nPlease try again later.")) << out;
    EXPECT_TRUE(has(out, "User-ID:")) << out;
    EXPECT_FALSE(has(out, host.data_dir().string())) << out;
    EXPECT_FALSE(has(out, "host.db")) << out;
    std::string console = host.console();
    EXPECT_TRUE(has(console, "sign-up of \"Dora\" from test failed")) << console;
    EXPECT_TRUE(has(console, "host.db")) << console;
}

TEST_F(SessionTest, MenuListsWhoIsOnLine)
{
    int a = logged_on("Alice", "alice1");
    int b = logged_on("Bert", "bert12");
    std::string list = say(a, "w");
    EXPECT_TRUE(has(list, "Alice")) << list;
    EXPECT_TRUE(has(list, "Bert")) << list;
    // Next to the names the list shows where a caller is; inside a module the text would be
    // another.
    EXPECT_TRUE(has(list, "main menu")) << list;
    EXPECT_TRUE(has(list, "2 on line.")) << list;
    EXPECT_TRUE(has(list, "? for help): ")) << list;

    EXPECT_TRUE(has(say(b, "o"), "Goodbye, Bert"));
    EXPECT_FALSE(host.on_line(b));
    EXPECT_TRUE(has(say(a, "WHO"), "1 on line."));
}

TEST_F(SessionTest, LanguageChangeTurnsTheMenuGerman)
{
    int a = logged_on("Alice", "alice1");
    std::string list = say(a, "l");
    EXPECT_TRUE(has(list, "1  English")) << list;
    EXPECT_TRUE(has(list, "2  Deutsch")) << list;
    EXPECT_TRUE(has(say(a, "7"), "no language of that number"));
    say(a, "l");
    std::string out = say(a, "2");
    EXPECT_TRUE(has(out, "Sprache: Deutsch.")) << out;
    // The match stops before the umlaut, so it does not depend on how the output encodes that
    // letter.
    EXPECT_TRUE(has(out, "Hauptmen")) << out;
    EXPECT_TRUE(has(say(a, "?"), "Wer ist angemeldet"));
    say(a, "l");
    EXPECT_TRUE(has(say(a, ""), "Hauptmen")) << "Enter keeps the language";
}

TEST_F(SessionTest, ACallerTurnedAwayReadsTheFirstLanguage)
{
    int a = logged_on("Alice", "alice1");
    say(a, "l");
    say(a, "2");
    say(a, "w");  // the loop last served a German user
    // The channel -1 stands for a caller without a line, who has no language of his own; the text
    // must not follow the user served last. Read directly, the message has \r as its line ends,
    // where output read with take has \n.
    EXPECT_EQ(karven::host::host_text(-1, karven::host::hostmsg::all_lines_busy),
              "\rAll lines are busy. Please call again later.\r");
}

// This uses the fixture's host, since host_options would leave the module list empty and there
// would be nothing to enter.
TEST_F(SessionTest, GoEntersAModuleByNameAndXComesBack)
{
    int a = logged_on("Alice", "alice1");
    std::string list = say(a, "/go");
    EXPECT_TRUE(has(list, "Modules:")) << list;
    EXPECT_TRUE(has(say(a, "/go nosuchmodule"), "There is no module named \"nosuchmodule\""));

    std::string in = say(a, "/GO karven");
    EXPECT_TRUE(has(in, "You are in")) << in;
    EXPECT_TRUE(has(in, "(X to leave): ")) << in;
    std::string back = say(a, "x");
    EXPECT_TRUE(has(back, "? for help): ")) << back;
    // The list must show Alice at the main menu again, so leaving has to reset her place as well
    // as the prompt.
    EXPECT_TRUE(has(say(a, "w"), "main menu"));

    EXPECT_TRUE(has(say(a, "g karven"), "You are in"));
    EXPECT_TRUE(has(say(a, "X"), "? for help): "));
}

TEST_F(SessionTest, UnknownChoiceSaysSoAndShowsThePrompt)
{
    int a = logged_on("Alice", "alice1");
    std::string out = say(a, "frobnicate now");
    // The answer quotes the first word alone; "now" is left out.
    EXPECT_TRUE(has(out, "\"frobnicate\": no such choice, command or user.")) << out;
    EXPECT_TRUE(has(out, "? for help): ")) << out;
}

}  // namespace
