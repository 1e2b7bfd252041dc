// TD, X, PW and UR through the in-process test host, and the host's own
// "/r" reply that UR leads to.  Module texts are tagged; the host's texts
// (HOST.MCV) are read in English.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "server/accounts/account_service.h"
#include "server/accounts/test_seams.h"
#include "tests/module/core_support.h"

using namespace core_test;

namespace {

bool field_is_empty(const char *field, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        if (field[i] != 0) return false;
    return true;
}

TEST(TimeAndDate, ShowsTheHostClock)
{
    TestHost host(host_options(2));
    int ann = on_line(host, "Ann");
    host.set_clock(2027, 3, 9, 14, 5, 30);
    host.type(ann, "=TD");
    EXPECT_TRUE(has(host.take(ann), "<223|14:05:30|03/09/27>"));
}

TEST(Exit, SaysGoodbyeThenTheLineDrops)
{
    TestHost host(host_options(2));
    int ann = on_line(host, "Ann");
    host.type(ann, "=X");
    host.run();
    EXPECT_TRUE(has(host.take(ann), "<189>"));
    EXPECT_FALSE(host.on_line(ann));
}

TEST(Exit, RefusedInsideANamedModule)
{
    TestHost host(host_options(2, {{137, "yes"}, {140, karven_name}}));
    int ann = on_line(host, "Ann");
    ASSERT_GT(karven_module(), 0);
    usroff(ann)->module_number = static_cast<uint32_t>(karven_module());
    host.type(ann, "=X");
    host.run();
    EXPECT_TRUE(has(host.take(ann), std::string("<402|") + karven_name + ">"));
    EXPECT_TRUE(host.on_line(ann));
}

struct PasswordCase {
    const char *first, *second;  // second "" = not asked
    const char *answers;         // what the two entries show, in order
    bool changed;
};

class Password : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(Password, TwoEntriesChangeItOrNothingChanges)
{
    const PasswordCase &c = GetParam();
    TestHost host(host_options(3));
    int ann = on_line(host, "Ann");
    host.type(ann, "=PW");
    EXPECT_TRUE(has(host.take(ann), "<289>"));
    EXPECT_EQ(usroff(ann)->substate, 289);
    host.type(ann, c.first);
    std::string seen = host.take(ann);
    if (*c.second) {
        host.type(ann, c.second);
        seen += host.take(ann);
    }
    EXPECT_TRUE(has(seen, c.answers)) << seen;
    EXPECT_EQ(usroff(ann)->module_number, 0u);
    EXPECT_FALSE(usroff(ann)->channel_flags & (CHF_BUSY | CHF_INMODULE));
    // The secret never rests in an account record, on line or in the file.
    EXPECT_TRUE(field_is_empty(uacoff(ann)->password, PSWSIZ));
    account_rec rec{};
    dfaSetBlk(accbb);
    ASSERT_TRUE(dfaAcqLock(&rec, "Ann", 0, DFA_EQUAL, 0));
    dfaRstBlk();
    EXPECT_TRUE(field_is_empty(rec.password, PSWSIZ));
    host.hangup(ann);
    // The accepted pair first: a refusal makes the next try wait.
    if (c.changed) {
        EXPECT_TRUE(logs_on_with(host, "Ann", c.first));
    }
    EXPECT_EQ(logs_on_with(host, "Ann", "secret"), !c.changed);
}

INSTANTIATE_TEST_SUITE_P(Entries, Password,
                         ::testing::Values(PasswordCase{"abc", "abc", "<290><291>", true},
                                           PasswordCase{"ninechars", "ninechars", "<290><291>", true},
                                           PasswordCase{"Secret9", "secret9", "<290><292>", false},
                                           PasswordCase{"x", "", "", false},
                                           PasswordCase{"tenletters", "x", "<293><289>", false},
                                           PasswordCase{"ab", "X", "<293><289>", false}));

// Typed with secret echo, a line is the prompt's alone: a chat prefix, a
// command or "/r" in it must not send the secret anywhere.
TEST(Password, ASecretLineIsNeverAChatLineOrACommand)
{
    TestHost host(host_options(3));
    int ann = on_line(host, "Ann");
    int bob = on_line(host, "Bob");
    host.take(bob);
    host.type(ann, "=PW");
    host.take(ann);
    host.type(ann, "!hush1");
    EXPECT_TRUE(has(host.take(ann), "<290>"));
    host.type(ann, "!hush1");
    EXPECT_TRUE(has(host.take(ann), "<291>"));
    EXPECT_FALSE(has(host.take(bob), "hush1"));
    host.hangup(ann);
    EXPECT_TRUE(logs_on_with(host, "Ann", "!hush1"));
}

// "Changed" is said only once the new hash is stored: until then the user
// waits in the dialogue, whatever he types.
TEST(Password, ConfirmedOnlyWhenTheNewHashIsStored)
{
    TestHost host(host_options(3));
    int ann = on_line(host, "Ann");
    host.type(ann, "=PW");
    host.type(ann, "newpw1");
    host.take(ann);
    // A real hash (0.1 s): the loop gets on before it is made.
    karven::host::set_password_limits(karven::host::interactive_password_limits());
    host.type_now(ann, "newpw1");
    host.type_now(ann, "x");
    EXPECT_EQ(host.take(ann), "<412>") << "neither the confirmation nor the way out yet";
    EXPECT_EQ(usroff(ann)->module_number, static_cast<uint32_t>(karven_module()));
    host.run();
    karven::host::set_password_limits(karven::host::minimal_password_limits());
    EXPECT_TRUE(has(host.take(ann), "<291>"));
    EXPECT_EQ(usroff(ann)->module_number, 0u);
    host.hangup(ann);
    EXPECT_TRUE(logs_on_with(host, "Ann", "newpw1"));
}

// A store that fails is answered as a failure, and the old password stays.
TEST(Password, AHashTheStoreRefusesIsAnsweredAsFailure)
{
    TestHost host(host_options(3));
    int ann = on_line(host, "Ann");
    ASSERT_EQ(sqlite3_exec(karven::host::host_db(),
                           "CREATE TEMP TRIGGER full_disk BEFORE INSERT ON passwords "
                           "BEGIN SELECT RAISE(FAIL, 'database or disk is full'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    host.type(ann, "=PW");
    host.type(ann, "newpw1");
    host.type(ann, "newpw1");
    std::string seen = host.take(ann);
    EXPECT_TRUE(has(seen, "<414>")) << seen;
    EXPECT_FALSE(has(seen, "<291>")) << seen;
    EXPECT_EQ(usroff(ann)->module_number, 0u);
    host.hangup(ann);
    ASSERT_EQ(sqlite3_exec(karven::host::host_db(), "DROP TRIGGER full_disk", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_TRUE(logs_on_with(host, "Ann", "secret"));
}

// The password work's queue is bounded: a change beyond it is refused with
// its own answer and not made; those before it are made.
TEST(Password, ChangesBeyondTheQueueAreRefused)
{
    TestHost host(host_options(5));
    // One hash at a time, two waiting.
    host.configure({{"password_memory_mib", "64"}, {"password_queue", "2"}});
    std::vector<int> users;
    for (const char *id : {"Ann", "Bob", "Cid", "Dan"}) users.push_back(on_line(host, id));
    // Real hashes (0.1 s each): the first is still running when the last asks.
    karven::host::set_password_limits(karven::host::interactive_password_limits());
    for (int u : users) {
        host.type(u, "=PW");
        host.type(u, "newpw1");
        host.take(u);
    }
    for (int u : users) host.type_now(u, "newpw1");
    EXPECT_TRUE(has(host.take(users[3]), "<411>"));
    EXPECT_EQ(usroff(users[3])->module_number, 0u);
    host.run();
    karven::host::set_password_limits(karven::host::minimal_password_limits());
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(has(host.take(users[i]), "<291>")) << i;
    for (int u : users) host.hangup(u);
    EXPECT_TRUE(logs_on_with(host, "Cid", "newpw1"));
    EXPECT_TRUE(logs_on_with(host, "Dan", "secret"));
}

TEST(Password, OnlyAtTheTopLevelWhenOption136IsOn)
{
    TestHost host(host_options(2, {{136, "yes"}}));
    int ann = on_line(host, "Ann");
    ASSERT_GT(karven_module(), 0);
    usroff(ann)->module_number = static_cast<uint32_t>(karven_module());
    host.type(ann, "=PW");
    EXPECT_TRUE(has(host.take(ann), "<401>"));
    EXPECT_NE(usroff(ann)->substate, 289);
}

// Ben pages Ann, so Ann's replies go to Ben.
struct Reply : ::testing::Test {
    Reply() : host(host_options(4))
    {
        ann = on_line(host, "Ann");
        ben = on_line(host, "Ben");
    }
    void ben_pages_ann()
    {
        host.type(ben, "=P Ann hello");
        host.take(ben);
        host.take(ann);
    }
    TestHost host;
    int ann = -1, ben = -1;
};

TEST_F(Reply, UrSendsItsTextToTheLastPager)
{
    ben_pages_ann();
    host.type(ann, "=UR thanks, see you");
    EXPECT_TRUE(has(host.take(ann), "Reply sent to Ben."));
    EXPECT_TRUE(has(host.take(ben), "Ann replies: thanks, see you"));
    // And the reply is what Ben's own reply answers.
    host.type(ben, "/R bye");
    EXPECT_TRUE(has(host.take(ann), "Ben replies: bye"));
}

TEST_F(Reply, UrWithoutTextShowsItsUsage)
{
    host.type(ann, "=UR");
    EXPECT_TRUE(has(host.take(ann), "<323>"));
}

TEST_F(Reply, TheLongestLineGoesWhole)
{
    ben_pages_ann();
    const std::string text(251, 'x');
    host.type(ann, "=UR " + text);  // 255 characters, the most a line holds
    EXPECT_TRUE(has(host.take(ben), "Ann replies: " + text + "\n"));
}

TEST_F(Reply, NobodyToReplyTo)
{
    host.type(ann, "/r hello");
    EXPECT_TRUE(has(host.take(ann), "There is nobody to reply to"));
    host.type(ann, "=UR hello");
    EXPECT_TRUE(has(host.take(ann), "There is nobody to reply to"));
    EXPECT_EQ(host.take(ben), "");
}

TEST_F(Reply, TheLastSenderHasLeft)
{
    ben_pages_ann();
    host.hangup(ben);
    host.type(ann, "/r hello");
    EXPECT_TRUE(has(host.take(ann), "Ben is no longer on line"));
}

TEST_F(Reply, WithoutTextTheUsageNamesTheReceiver)
{
    ben_pages_ann();
    host.type(ann, "/r");
    EXPECT_TRUE(has(host.take(ann), "Usage: /r TEXT  (sends TEXT to Ben)"));
    EXPECT_EQ(host.take(ben), "");
}

TEST_F(Reply, ABusyReceiverIsNotDisturbed)
{
    ben_pages_ann();
    host.type(ben, "=B");
    host.take(ben);
    host.type(ann, "/r hello");
    EXPECT_TRUE(has(host.take(ann), "Ben is busy right now"));
    EXPECT_FALSE(has(host.take(ben), "hello"));
}

TEST_F(Reply, AnsweredAtAModulePromptToo)
{
    ben_pages_ann();
    host.type(ben, "=A");  // a canned message needs an ANSI receiver
    host.take(ben);
    host.type(ann, "=G1 Ben");
    host.take(ann);
    ASSERT_EQ(usroff(ann)->substate, 301);
    host.type(ann, "/r one moment");
    EXPECT_TRUE(has(host.take(ben), "Ann replies: one moment"));
    EXPECT_EQ(usroff(ann)->substate, 301) << "the prompt is still open";
}

}  // namespace
