// XF, CD and DC through the in-process test host with tagged messages: what
// moves between the balances, days left in the class, what the users are told
// and the transfer's audit entry.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstddef>
#include <limits>
#include <string>

#include "server/accounts/account_service.h"
#include "tests/module/core_support.h"
#include "tests/module/sysop_support.h"
#include "tests/module/transfer_refusals.h"

using namespace core_test;
using sysop_test::exchange;
using sysop_test::without_prompt;

namespace {

long paid(const std::string &id)
{
    return karven::host::credit_balance(id)->paid;
}
long free_of(const std::string &id)
{
    return karven::host::credit_balance(id)->free;
}

unsigned days_left(const std::string &id)
{
    account_rec rec{};
    EXPECT_TRUE(karven::host::load_account(id, rec));
    return rec.days_left;
}

// From now on the host's ledger refuses every change of a balance, as a
// failing disk would; reading balances still works.
void refuse_credit_changes()
{
    ASSERT_EQ(sqlite3_exec(karven::host::host_db(),
                           "CREATE TEMP TRIGGER refuse_credit_changes BEFORE INSERT ON main.credits "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
}

struct Bank {
    TestHost host;
    int ann;
    explicit Bank(std::map<int, std::string> options = {}, TestAccount ann_spec = {.paid_credits = 100})
        : host(host_options(4, std::move(options))), ann(on_line(host, "Ann", ann_spec))
    {
    }
    std::string say(const std::string &line) { return exchange(host, ann, line); }
};

TEST(Transfer, ExactlyTheSmallestAmountMoves)
{
    Bank b;
    b.host.add_user("Bob Smith");
    const size_t before = b.host.audit().size();
    EXPECT_EQ(b.say("=XF 9 Bob Smith"), "<295|10>");
    EXPECT_EQ(b.say("=XF 10 bob smith"), "<296>");
    EXPECT_EQ(paid("Ann"), 90);
    EXPECT_EQ(free_of("Bob Smith"), 10);
    EXPECT_EQ(uacoff(b.ann)->credits, 90);
    const auto audit = b.host.audit();
    ASSERT_EQ(audit.size(), before + 1);
    EXPECT_EQ(audit.back().caption, "USER CREDIT TRANSFER");
    // The recipient as his account holds him.
    EXPECT_EQ(audit.back().detail, "Ann->Bob Smith (10 credits)");
}

TEST(Transfer, AnOnLineRecipientIsToldAtOnce)
{
    Bank b;
    int bob = on_line(b.host, "Bob");
    EXPECT_EQ(b.say("=XF 25 Bob"), "<296>");
    EXPECT_EQ(without_prompt(b.host.take(bob)), "<297|Ann|25>");
    EXPECT_EQ(uacoff(bob)->credits, 25);
}

TEST(Transfer, ToOneselfIsRefusedAndMovesNothing)
{
    Bank b;
    const size_t before = b.host.audit().size();
    // However the sender spells his own id.
    EXPECT_EQ(b.say("=XF 10 Ann"), "<300|Ann>");
    EXPECT_EQ(b.say("=XF 10 aNN"), "<300|Ann>");
    EXPECT_EQ(paid("Ann"), 100);
    EXPECT_EQ(free_of("Ann"), 0);
    EXPECT_EQ(uacoff(b.ann)->credits, 100);
    EXPECT_EQ(b.host.audit().size(), before);
}

TEST(Transfer, Refusals)
{
    Bank b({{91, "POOR"}});
    b.host.add_class("POOR", 0, {"USER"});
    b.host.add_user("Pauper", {.class_name = "POOR"});
    b.host.add_user("Bob");
    const TransferParties parties{"Ann", "Bob", "pauper"};
    const size_t before = b.host.audit().size();
    for (const TransferRefusal &r : transfer_refusals()) {
        const std::string line = "=XF " + std::to_string(r.amount) + " " + r.to(parties);
        EXPECT_EQ(b.say(line), r.said(parties)) << r.why << ": " << line;
    }
    // What only the command line can get wrong: no recipient, or an id too long.
    for (const char *line : {"=XF 10", "=XF 10 ABCDEFGHIJKLMNOPQRSTUVWXYZ1234"}) EXPECT_EQ(b.say(line), "<399><320>");
    EXPECT_EQ(paid("Ann"), 100);
    EXPECT_EQ(free_of("Ann"), 0);
    EXPECT_EQ(free_of("Bob"), 0);
    EXPECT_EQ(b.host.audit().size(), before);

    b.host.add_user("Boss", {.keys = {"SYSOP"}});
    int boss = b.host.logon("Boss");
    b.host.type(boss, "=IV");
    b.host.take(boss);
    b.host.type(boss, "=XF 10 Bob");
    EXPECT_TRUE(has(b.host.take(boss), "<299>"));
}

TEST(Transfer, Option103OffCountsOnlyPaidCredits)
{
    Bank b({{103, "no"}}, {.paid_credits = 5, .free_credits = 50});
    b.host.add_user("Bob");
    EXPECT_EQ(b.say("=XF 20 Bob"), "<294>");
    EXPECT_EQ(free_of("Bob"), 0);
}

TEST(Transfer, ARefusedCreditGivesTheSenderHisCreditsBack)
{
    Bank b;
    b.host.add_user("Rich", {.free_credits = std::numeric_limits<int32_t>::max() - 5});
    const size_t before = b.host.audit().size();
    EXPECT_EQ(b.say("=XF 10 Rich"), "<300|Rich>");
    EXPECT_EQ(paid("Ann"), 100);
    EXPECT_EQ(uacoff(b.ann)->credits, 100);
    EXPECT_EQ(free_of("Rich"), std::numeric_limits<int32_t>::max() - 5);
    EXPECT_EQ(b.host.audit().size(), before);
}

// ---- CD and DC: NEWUSER refunds 5 and costs 20 a day (the second row is never used)

std::map<int, std::string> rates(std::map<int, std::string> more = {})
{
    std::map<int, std::string> o = {{106, "newuser"}, {107, "5"},  {108, "20"},
                                    {109, "NEWUSER"}, {110, "99"}, {111, "99"}};
    for (const auto &[number, value] : more) o[number] = value;
    return o;
}

TEST(Conversion, QuestionMarkShowsTheRatesOfTheFirstRow)
{
    Bank b(rates(), {.paid_credits = 100, .days_left = 4});
    EXPECT_EQ(b.say("=CD ?"), "<286|20>");
    EXPECT_EQ(b.say("=dc ?"), "<287|5>");
    EXPECT_EQ(paid("Ann"), 100);
    EXPECT_EQ(days_left("Ann"), 4u);
    EXPECT_EQ(b.say("=CD"), "<399><347>");
    EXPECT_EQ(b.say("=DC"), "<399><346>");
}

TEST(Conversion, BuyingDays)
{
    Bank b(rates(), {.paid_credits = 100, .days_left = 4});
    EXPECT_EQ(b.say("=CD 3"), "");
    EXPECT_EQ(paid("Ann"), 40);
    EXPECT_EQ(days_left("Ann"), 7u);
    EXPECT_EQ(uacoff(b.ann)->days_left, 7u);
    EXPECT_EQ(b.say("=CD 3"), "<283>");
    EXPECT_EQ(paid("Ann"), 40);
    // More days than the host can hold is no number of days: the command's
    // help, nothing bought (it used to buy the low 16 bits: 65537 was one).
    EXPECT_EQ(b.say("=CD 65537"), "<399><347>");
    EXPECT_EQ(paid("Ann"), 40);
    EXPECT_EQ(days_left("Ann"), 7u);
}

// XF, CD and DC take what was typed or nothing: no wrapped amount moves.
TEST(Transfer, AmountsThatAreNoWholeNumberInRangeAreRefused)
{
    Bank b(rates(), {.paid_credits = 100, .days_left = 4});
    b.host.add_user("Alice");
    const size_t before = b.host.audit().size();
    for (const char *line : {"=XF 99999999999 alice", "=XF 4294967306 alice", "=XF abc alice", "=XF 10k alice"})
        EXPECT_EQ(b.say(line), "<399><320>") << line;
    for (const char *line : {"=CD 65536", "=CD 99999999999", "=CD -1", "=CD two"})
        EXPECT_EQ(b.say(line), "<399><347>") << line;
    for (const char *line : {"=DC 65536", "=DC -1", "=DC 1,5"}) EXPECT_EQ(b.say(line), "<399><346>") << line;
    EXPECT_EQ(paid("Ann"), 100);
    EXPECT_EQ(days_left("Ann"), 4u);
    EXPECT_EQ(free_of("Alice"), 0);
    EXPECT_EQ(b.host.audit().size(), before);
    // A negative amount is a number: below the smallest transfer.
    EXPECT_EQ(b.say("=XF -5 alice"), "<295|10>");
}

TEST(Conversion, BuyingOnlyTheDaysThatFit)
{
    Bank b(rates(), {.paid_credits = 1000, .days_left = 65530});
    EXPECT_EQ(b.say("=CD 10"), "");
    EXPECT_EQ(days_left("Ann"), 65535u);
    EXPECT_EQ(paid("Ann"), 900);
}

TEST(Conversion, APriceBeyondAnyBalanceIsNotAWrappedOne)
{
    Bank b(rates({{108, "1000000000"}}), {.paid_credits = 100, .days_left = 4});
    // 5 days cost 5e9, which a 32-bit product would make a small number.
    EXPECT_EQ(b.say("=CD 5"), "<283>");
    EXPECT_EQ(paid("Ann"), 100);
    EXPECT_EQ(days_left("Ann"), 4u);
}

TEST(Conversion, SellingDaysKeepsAtLeastOne)
{
    Bank b(rates(), {.paid_credits = 0, .days_left = 4});
    EXPECT_EQ(b.say("=DC 4"), "<284>");
    EXPECT_EQ(days_left("Ann"), 4u);
    // The host reports the posting to the seller.
    EXPECT_TRUE(has(b.say("=DC 3"), "15 paid credits have been posted"));
    EXPECT_EQ(paid("Ann"), 15);
    EXPECT_EQ(days_left("Ann"), 1u);
}

TEST(Conversion, ARefundTheBalanceCannotHoldTakesNoDays)
{
    Bank b(rates({{107, "1000000000"}}), {.paid_credits = 2000000000, .days_left = 4});
    EXPECT_EQ(b.say("=DC 3"), "<260>");
    EXPECT_EQ(paid("Ann"), 2000000000);
    EXPECT_EQ(days_left("Ann"), 4u);
}

TEST(Conversion, APriceTheHostWillNotTakeBuysNoDays)
{
    Bank b(rates(), {.paid_credits = 100, .days_left = 4});
    refuse_credit_changes();
    EXPECT_EQ(b.say("=CD 3"), "<260>");
    EXPECT_EQ(paid("Ann"), 100);
    EXPECT_EQ(days_left("Ann"), 4u);
    EXPECT_EQ(uacoff(b.ann)->days_left, 4u);
}

// A write of host.db that fails at one step of a transfer, as a full disk
// would: before the debit, at the recipient's credit, or at the audit entry.
// Whichever it is, nothing of the transfer stays and the sender is told it
// could not be stored.
TEST(Transfer, AFailedStepUndoesTheWholeTransfer)
{
    const char *failing[] = {
        "CREATE TEMP TRIGGER fail BEFORE INSERT ON main.credits BEGIN SELECT RAISE(ABORT, 'disk full'); END",
        "CREATE TEMP TRIGGER fail BEFORE INSERT ON main.credits WHEN NEW.user_id = 'Bob' "
        "BEGIN SELECT RAISE(ABORT, 'disk full'); END",
        "CREATE TEMP TRIGGER fail BEFORE INSERT ON main.audit BEGIN SELECT RAISE(ABORT, 'disk full'); END",
        "PRAGMA query_only = 1",
    };
    for (const char *sql : failing) {
        Bank b;
        int bob = on_line(b.host, "Bob");
        const size_t before = b.host.audit().size();
        ASSERT_EQ(sqlite3_exec(karven::host::host_db(), sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        EXPECT_EQ(b.say("=XF 10 Bob"), "<408>") << sql;
        EXPECT_EQ(without_prompt(b.host.take(bob)), "") << sql;
        sqlite3_exec(karven::host::host_db(), "PRAGMA query_only = 0", nullptr, nullptr, nullptr);
        EXPECT_EQ(paid("Ann"), 100) << sql;
        EXPECT_EQ(free_of("Bob"), 0) << sql;
        EXPECT_EQ(uacoff(b.ann)->credits, 100) << sql;
        EXPECT_EQ(uacoff(bob)->credits, 0) << sql;
        EXPECT_EQ(b.host.audit().size(), before) << sql;
        EXPECT_FALSE(has(b.host.console(), "USER CREDIT TRANSFER: Ann->Bob")) << sql;
        // Once the disk takes writes again, so does the transfer.
        sqlite3_exec(karven::host::host_db(), "DROP TRIGGER IF EXISTS temp.fail", nullptr, nullptr, nullptr);
        EXPECT_EQ(b.say("=XF 10 Bob"), "<296>") << sql;
        EXPECT_EQ(free_of("Bob"), 10) << sql;
        EXPECT_EQ(b.host.audit().size(), before + 1) << sql;
    }
}

// The class switch that gives or takes the days fails after the credits
// moved: the credits move back with it.
TEST(Conversion, ADaysChangeThatCannotBeStoredMovesNoCredits)
{
    for (const char *line : {"=CD 3", "=DC 3"}) {
        Bank b(rates(), {.paid_credits = 100, .days_left = 4});
        // Only a write that changes the days fails.
        const std::string days_at = std::to_string(offsetof(account_rec, days_left) + 1);
        const std::string sql = "CREATE TEMP TRIGGER fail BEFORE UPDATE OF data ON main.accounts "
                                "WHEN substr(NEW.data, " +
                                days_at + ", 2) IS NOT substr(OLD.data, " + days_at +
                                ", 2) BEGIN SELECT RAISE(ABORT, 'disk full'); END";
        ASSERT_EQ(sqlite3_exec(karven::host::host_db(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_EQ(b.say(line), "<260>") << line;
        EXPECT_EQ(paid("Ann"), 100) << line;
        EXPECT_EQ(days_left("Ann"), 4u) << line;
        EXPECT_EQ(uacoff(b.ann)->credits, 100) << line;
        EXPECT_EQ(uacoff(b.ann)->days_left, 4u) << line;
    }
}

TEST(Conversion, AClassWithoutARowIsRefused)
{
    Bank b(rates({{106, "GOLD"}, {109, "SILVER"}}), {.paid_credits = 100, .days_left = 4});
    EXPECT_EQ(b.say("=CD 1"), "<285>");
    EXPECT_EQ(b.say("=DC ?"), "<285>");
    EXPECT_EQ(paid("Ann"), 100);
}

}  // namespace
