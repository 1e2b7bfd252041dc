// A user's language outlives the call: chosen with the module's L command or
// the host menu, found again by its code at the next logon.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "server/accounts/account_service.h"
#include "server/testhost/test_host.h"

namespace {

using karven::test::TestHost;
using karven::test::TestHostOptions;

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

const char *const english = "Main menu (? for help): ";
const char *const german = "Hauptmenü (? für Hilfe): ";

class AccountLanguageTest : public ::testing::Test {
protected:
    AccountLanguageTest() : host(untagged())
    {
        host.add_user("Ann");
        host.add_user("Bob");
    }

    static TestHostOptions untagged()
    {
        TestHostOptions o;
        o.tagged_messages = false;
        return o;
    }

    // Logs on and returns what the logon showed (its last prompt is in the
    // language the user starts in).
    std::string logon(const std::string &id, int *chan = nullptr)
    {
        const int c = host.logon(id);
        if (chan) *chan = c;
        return host.take(c);
    }

    std::string say(int chan, const std::string &line)
    {
        host.type(chan, line);
        return host.take(chan);
    }

    void languages(const std::string &toml)
    {
        std::ofstream(host.data_dir() / "host.toml", std::ios::binary | std::ios::trunc) << toml;
        host.restart();
    }

    TestHost host;
};

TEST_F(AccountLanguageTest, TheModulesChoiceHoldsAtTheNextLogon)
{
    int ann = 0;
    EXPECT_TRUE(has(logon("Ann", &ann), english));
    say(ann, "=L 2");
    host.hangup(ann);

    std::string seen = logon("Ann", &ann);
    EXPECT_TRUE(has(seen, german)) << seen;
    seen = say(ann, "=TD");
    EXPECT_TRUE(has(seen, "Es ist ")) << "the module's texts too: " << seen;
    EXPECT_TRUE(has(logon("Bob"), english)) << "nobody else's language changed";

    say(ann, "=L 1");
    host.hangup(ann);
    EXPECT_TRUE(has(logon("Ann"), english)) << "the way back is kept as well";
}

// Stored when it is made: a host that dies before the call ends (no hang-up
// runs) still has it.
TEST_F(AccountLanguageTest, TheModulesChoiceIsStoredAtOnce)
{
    int ann = 0;
    logon("Ann", &ann);
    say(ann, "=L 2");
    EXPECT_EQ(karven::host::account_language("Ann"), "de");
}

TEST_F(AccountLanguageTest, AMenuChoiceTheStoreRefusesIsSaidToLastThisCallOnly)
{
    int ann = 0;
    logon("Ann", &ann);
    ASSERT_EQ(sqlite3_exec(host.database("host.db"), "PRAGMA query_only = 1", nullptr, nullptr, nullptr), SQLITE_OK);
    say(ann, "l");
    const std::string seen = say(ann, "2");
    EXPECT_TRUE(has(seen, "Deine Sprache konnte nicht gespeichert werden")) << seen;
    EXPECT_FALSE(has(seen, "Sprache: Deutsch.")) << seen;
    ASSERT_EQ(sqlite3_exec(host.database("host.db"), "PRAGMA query_only = 0", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(karven::host::account_language("Ann"), "");
}

TEST_F(AccountLanguageTest, TheMenusChoiceHoldsAtTheNextLogon)
{
    int ann = 0;
    logon("Ann", &ann);
    say(ann, "l");
    EXPECT_TRUE(has(say(ann, "2"), "Sprache: Deutsch."));
    say(ann, "o");
    EXPECT_FALSE(host.on_line(ann));

    std::string seen = logon("Ann", &ann);
    EXPECT_TRUE(has(seen, german)) << seen;
    EXPECT_TRUE(has(say(ann, "=TD"), "Es ist "));
}

TEST_F(AccountLanguageTest, TheChoiceIsFoundByItsCodeInAChangedList)
{
    int ann = 0;
    logon("Ann", &ann);
    say(ann, "=L 2");
    host.hangup(ann);

    // German first now: Ann's choice moved to number 1.
    languages("[[languages]]\ncode = \"de\"\nname = \"Deutsch\"\n"
              "[[languages]]\ncode = \"en\"\nname = \"English\"\n");
    std::string seen = logon("Ann", &ann);
    EXPECT_TRUE(has(seen, german)) << seen;
    host.hangup(ann);

    // Without German she reads the first language, and her choice waits for
    // German to come back.
    languages("[[languages]]\ncode = \"en\"\nname = \"English\"\n"
              "[[languages]]\ncode = \"fr\"\nname = \"Francais\"\n");
    seen = logon("Ann", &ann);
    EXPECT_TRUE(has(seen, english)) << seen;
    host.hangup(ann);

    languages("[[languages]]\ncode = \"en\"\nname = \"English\"\n"
              "[[languages]]\ncode = \"de\"\nname = \"Deutsch\"\n");
    seen = logon("Ann", &ann);
    EXPECT_TRUE(has(seen, german)) << seen;
}

}  // namespace
