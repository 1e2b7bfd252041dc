// DL, SU, KL and UB through the in-process test host with tagged messages:
// what each changes in the account file and on line, what the caller and the
// target see, and the audit entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_api/records.h"
#include "server/accounts/account_service.h"
#include "tests/module/core_support.h"
#include "tests/module/sysop_support.h"

using namespace core_test;
using karven::test::AuditEntry;
using sysop_test::exchange;
using sysop_test::without_prompt;

namespace {

unsigned flags_of(const std::string &id)
{
    account_rec rec{};
    EXPECT_TRUE(karven::host::load_account(id, rec)) << id;
    return rec.account_flags;
}

// The audit entries written after `before` entries, as "caption: detail".
std::vector<std::string> audit_since(const TestHost &host, size_t before)
{
    std::vector<std::string> out;
    const std::vector<AuditEntry> all = host.audit();
    for (size_t i = before; i < all.size(); ++i) out.push_back(all[i].caption + ": " + all[i].detail);
    return out;
}

struct Sysop {
    TestHost host{host_options(4)};
    int chan = host.logon("Sysop");
    Sysop() { host.take(chan); }
    std::string say(const std::string &line) { return exchange(host, chan, line); }
};

TEST(DeleteUser, TagsThenUntagsWithBothAuditPairs)
{
    Sysop s;
    s.host.add_user("Bob Smith");
    size_t before = s.host.audit().size();

    EXPECT_EQ(s.say("=DL Bob Smith"), "<199>");
    EXPECT_EQ(flags_of("Bob Smith") & ACF_TAGGED, ACF_TAGGED);
    EXPECT_EQ(s.say("=dl Bob Smith"), "<196>");
    EXPECT_EQ(flags_of("Bob Smith") & ACF_TAGGED, 0u);
    EXPECT_EQ(
        audit_since(s.host, before),
        (std::vector<std::string>{"Account Deleted: Userid ->Bob Smith", "Account Deleted: Action by ->Sysop",
                                  "Account Undeleted: Userid ->Bob Smith", "Account Undeleted: Action by ->Sysop"}));
}

TEST(DeleteUser, ProtectionGuardsOnlyAgainstTagging)
{
    Sysop s;
    s.host.add_user("Keeper", {.account_flags = ACF_PROTECTED});
    s.host.add_user("Old", {.account_flags = ACF_PROTECTED | ACF_TAGGED});
    size_t before = s.host.audit().size();

    EXPECT_EQ(s.say("=DL Keeper"), "<197>");
    EXPECT_EQ(flags_of("Keeper"), ACF_PROTECTED);
    EXPECT_TRUE(audit_since(s.host, before).empty());

    EXPECT_EQ(s.say("=DL Old"), "<196>");
    EXPECT_EQ(flags_of("Old"), ACF_PROTECTED);
    EXPECT_EQ(audit_since(s.host, before).size(), 2u);
}

// Tagging the only holder of the master key would leave the board without
// anyone to run it once the daily cleanup deleted him; taking the key is the
// same loss.  Both are refused with a word, not reported as a failed write.
TEST(DeleteUser, TheLastHolderOfTheMasterKeyIsNeitherTaggedNorStrippedOfIt)
{
    Sysop s;
    size_t before = s.host.audit().size();
    EXPECT_EQ(s.say("=DL Sysop"), "<547|Sysop>");
    EXPECT_EQ(s.say("=KY -SYSOP Sysop"), "<547|Sysop>");
    EXPECT_EQ(flags_of("Sysop") & ACF_TAGGED, 0u);
    EXPECT_EQ(uhskey("Sysop", "SYSOP"), 1);
    EXPECT_TRUE(audit_since(s.host, before).empty());

    s.host.add_user("Deputy", {.keys = {"SYSOP"}});
    EXPECT_EQ(s.say("=DL Deputy"), "<199>");
    EXPECT_EQ(s.say("=KY -SYSOP Deputy"), "<203|Deputy|SYSOP>");
}

TEST(DeleteUser, NoAccountAndMissingOrOverlongIds)
{
    Sysop s;
    EXPECT_EQ(s.say("=DL Nobody"), "<198>");
    // The prefix, the command and one blank: a single word, so the help.
    EXPECT_EQ(s.say("=DL "), "<399><309>");
    // Thirty characters cannot name an account: refused, not cut to a
    // shorter id that might.
    s.host.add_user("ABCDEFGHIJKLMNOPQRSTUVWXYZ123");
    EXPECT_EQ(s.say("=DL ABCDEFGHIJKLMNOPQRSTUVWXYZ1234"), "<399><309>");
    EXPECT_EQ(flags_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ123"), 0u);
    EXPECT_EQ(s.say("=DL ABCDEFGHIJKLMNOPQRSTUVWXYZ123"), "<199>");
}

TEST(DeleteUser, TheIdIsTakenExactlyAsTyped)
{
    Sysop s;
    s.host.add_user("Bob");
    // A second blank becomes part of the id, which then names nobody.
    EXPECT_EQ(s.say("=DL  Bob"), "<198>");
    EXPECT_EQ(s.say("=DL Bob "), "<198>");
    EXPECT_EQ(flags_of("Bob"), 0u);
}

struct OnLineCase {
    const char *command;
    unsigned flag;
    const char *answer;
    const char *caption;
};

class ActOnOnLineUser : public ::testing::TestWithParam<OnLineCase> {};

TEST_P(ActOnOnLineUser, DisconnectsHimAndMarksFileAndCopy)
{
    const OnLineCase &c = GetParam();
    Sysop s;
    int bob = on_line(s.host, "Bob");
    account_rec *copy = uacoff(bob);
    size_t before = s.host.audit().size();

    // While his client does not read, the host cannot finish the hang-up:
    // the on-line copy is still there to be looked at.
    s.host.hold(bob, 4096);
    // The caller's answer comes after the target was dropped.
    EXPECT_EQ(s.say(std::string(c.command) + " bob"), std::string("<222>") + c.answer);
    EXPECT_EQ(copy->account_flags & c.flag, c.flag);
    s.host.release(bob);
    EXPECT_EQ(without_prompt(s.host.take(bob)), "<190>");
    EXPECT_FALSE(s.host.on_line(bob));
    EXPECT_EQ(flags_of("Bob") & c.flag, c.flag);
    // The entries carry the id as the account file holds it.
    EXPECT_EQ(audit_since(s.host, before), (std::vector<std::string>{std::string(c.caption) + ": Userid ->Bob",
                                                                     std::string(c.caption) + ": Action by ->Sysop"}));
}

INSTANTIATE_TEST_SUITE_P(Commands, ActOnOnLineUser,
                         ::testing::Values(OnLineCase{"=DL", ACF_TAGGED, "<199>", "Account Deleted"},
                                           OnLineCase{"=SU", ACF_SUSPENDED, "<201>", "Account Suspended"}));

TEST(DeleteUser, ACallerTaggingHimselfIsDisconnected)
{
    Sysop s;
    s.host.add_user("Deputy", {.keys = {"SYSOP"}});
    int deputy = s.host.logon("Deputy");
    s.host.take(deputy);
    s.host.type(deputy, "=DL Deputy");
    s.host.run();
    EXPECT_FALSE(s.host.on_line(deputy));
    EXPECT_EQ(flags_of("Deputy") & ACF_TAGGED, ACF_TAGGED);
}

TEST(DeleteUser, UntaggingLeavesTheOnLineCopyAlone)
{
    Sysop s;
    s.host.add_user("Bob", {.account_flags = ACF_TAGGED});
    int bob = s.host.logon("Bob");
    s.host.take(bob);
    EXPECT_EQ(s.say("=DL Bob"), "<196>");
    EXPECT_EQ(flags_of("Bob"), 0u);
    EXPECT_EQ(uacoff(bob)->account_flags & ACF_TAGGED, ACF_TAGGED);
    EXPECT_TRUE(s.host.on_line(bob));
    // Logging off writes back only what the host counts: the tag stays off.
    s.host.hangup(bob);
    EXPECT_EQ(flags_of("Bob"), 0u);
}

TEST(DeleteUser, TheDailyCleanupRemovesATaggedAccount)
{
    Sysop s;
    s.host.add_user("Gone");
    s.host.add_user("Stays");
    EXPECT_EQ(s.say("=DL Gone"), "<199>");
    s.host.midnight();
    account_rec rec{};
    EXPECT_FALSE(karven::host::load_account("Gone", rec));
    EXPECT_TRUE(karven::host::load_account("Stays", rec));
}

TEST(SuspendUser, SuspendsProtectedAccountsAndReinstates)
{
    Sysop s;
    s.host.add_user("Keeper", {.account_flags = ACF_PROTECTED});
    size_t before = s.host.audit().size();
    EXPECT_EQ(s.say("=SU Keeper"), "<201>");
    EXPECT_EQ(flags_of("Keeper"), ACF_PROTECTED | ACF_SUSPENDED);
    EXPECT_EQ(s.say("=SU keeper"), "<200>");
    EXPECT_EQ(flags_of("Keeper"), ACF_PROTECTED);
    EXPECT_EQ(
        audit_since(s.host, before),
        (std::vector<std::string>{"Account Suspended: Userid ->Keeper", "Account Suspended: Action by ->Sysop",
                                  "Account Unsuspended: Userid ->Keeper", "Account Unsuspended: Action by ->Sysop"}));
    EXPECT_EQ(s.say("=SU Nobody"), "<198>");
    EXPECT_EQ(s.say("=SU"), "<399><313>");
}

TEST(SuspendUser, TheNextLogonIsRefused)
{
    Sysop s;
    int bob = on_line(s.host, "Bob");
    // The hang-up notices of the dropped user follow the answer.
    EXPECT_TRUE(s.say("=SU Bob").starts_with("<222><201>"));
    s.host.run();
    EXPECT_FALSE(s.host.on_line(bob));

    int again = s.host.connect();
    s.host.take(again);
    s.host.type(again, "Bob");
    s.host.type(again, "secret");
    EXPECT_TRUE(has(s.host.take(again), "This account is suspended"));
    EXPECT_TRUE(has(s.host.console(), "logon refused: Bob"));

    EXPECT_EQ(s.say("=SU Bob"), "<200>");
    s.host.type(again, "Bob");
    s.host.type(again, "secret");
    EXPECT_FALSE(has(s.host.take(again), "This account is suspended"));
}

TEST(KillUser, DropsTheChannelAuditingTheIdAsTyped)
{
    Sysop s;
    int bob = on_line(s.host, "Bob");
    size_t before = s.host.audit().size();
    EXPECT_TRUE(s.say("=KL BOB").starts_with("<222><233|Bob|"));
    s.host.run();
    EXPECT_FALSE(s.host.on_line(bob));
    EXPECT_EQ(flags_of("Bob"), 0u);
    EXPECT_EQ(audit_since(s.host, before),
              (std::vector<std::string>{"Channel Killed: User ->BOB", "Channel Killed: Action by ->Sysop"}));

    // Nobody of that id on line: the caller is told, nothing is audited.
    EXPECT_EQ(s.say("=KL BOB"), "<145|BOB>");
    EXPECT_EQ(audit_since(s.host, before).size(), 2u);
    EXPECT_EQ(s.say("=KL"), "<399><311>");
}

TEST(UnbusyUser, ClearsOnlyTheLiveMark)
{
    Sysop s;
    int bob = on_line(s.host, "Bob");
    s.host.type(bob, "=B");
    s.host.take(bob);
    ASSERT_TRUE(usroff(bob)->channel_flags & CHF_BUSY);

    EXPECT_EQ(s.say("=UB bob"), "<144|bob>");
    EXPECT_FALSE(usroff(bob)->channel_flags & CHF_BUSY);
    // Not busy now: still the same answer.
    EXPECT_EQ(s.say("=UB Bob"), "<144|Bob>");

    // The stored preference brings the mark back at the next logon.
    s.host.hangup(bob);
    bob = s.host.logon("Bob");
    EXPECT_TRUE(usroff(bob)->channel_flags & CHF_BUSY);

    EXPECT_EQ(s.say("=UB Nobody"), "<145|Nobody>");
    EXPECT_EQ(s.say("=UB"), "<399><349>");
}

// UB and KY do not test what was there before: their answers are true
// either way.
TEST(SysopTexts, UnbusyAndKeyAnswersAreTrueWhenNothingChanged)
{
    TestHostOptions o = host_options(4);
    o.tagged_messages = false;
    TestHost host(o);
    const int sysop = host.logon("Sysop");
    on_line(host, "Bob");
    host.take(sysop);
    struct {
        const char *line, *answer;
    } cases[] = {
        {"=UB Bob", "Bob is not marked busy now."},
        {"=KY EXTRA Bob", "Bob holds the key EXTRA."},
        {"=KY EXTRA Bob", "Bob holds the key EXTRA."},
        {"=KY -EXTRA Bob", "Bob has no key EXTRA of his own."},
        {"=KY -EXTRA Bob", "Bob has no key EXTRA of his own."},
    };
    for (auto &c : cases) {
        host.type(sysop, c.line);
        const std::string out = host.take(sysop);
        EXPECT_TRUE(has(out, c.answer)) << c.line << ": " << out;
    }
}

TEST(SysopCommands, NeedTheirKeys)
{
    TestHost host(host_options(3));
    int ann = on_line(host, "Ann");
    host.add_user("Bob");
    for (const char *line : {"=DL Bob", "=SU Bob", "=KL Bob", "=UB Bob"}) {
        host.type(ann, line);
        EXPECT_FALSE(has(host.take(ann), "<19")) << line;
    }
    EXPECT_EQ(flags_of("Bob"), 0u);
}

}  // namespace
