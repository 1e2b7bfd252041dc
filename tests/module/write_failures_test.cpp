// Writes that do not reach the disk: the module's own connection to its
// preference or note file, or the host's to host.db, refuses every write (as
// a full disk or a read-only file would).  Every command then answers that
// nothing was stored, and nothing it would have changed has changed: not the
// record, not the session, not the audit trail.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>

#include "core/preferences.h"
#include "server/accounts/account_service.h"
#include "tests/module/core_support.h"
#include "tests/module/sysop_support.h"

using namespace core_test;
using sysop_test::exchange;

namespace {

// From here on the connection refuses every write; reading still works.
void refuse_writes(TestHost &host, const std::string &file, bool refuse = true)
{
    sqlite3 *db = host.database(file);
    ASSERT_NE(db, nullptr) << file;
    ASSERT_EQ(sqlite3_exec(db, refuse ? "PRAGMA query_only = 1" : "PRAGMA query_only = 0", nullptr, nullptr, nullptr),
              SQLITE_OK);
}

user_prefs stored_prefs(const char *id)
{
    user_prefs p{};
    EXPECT_TRUE(read_prefs(id, p)) << id;
    return p;
}

bool same_prefs(const user_prefs &a, const user_prefs &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(WriteFailures, APreferenceThatCannotBeStoredIsNotReportedAsSet)
{
    const char *lines[] = {
        "=UH Ace",    // handle
        "=LM hello",  // logon message
        "=LM D",      // its removal
        "=M1 look",   // a macro
        "=M1 e",      // its removal
        "=B",         // busy
        "=E",         // echo
        "=NF",        // logoff notices
        "=NO",        // logon notices
        "=QT",        // quick-note acceptance
        "=SP",        // screen pause
        "=T 5",       // chat channel
        "=IV",        // invisibility (account and record)
    };
    for (const char *line : lines) {
        TestHost host(host_options(2));
        int ann = on_line(host, "Ann", {.keys = {"SYSOP"}});
        // Something to remove for the removals.
        exchange(host, ann, "=LM before");
        exchange(host, ann, "=M1 before");
        const user_prefs before = stored_prefs("Ann");
        const uint32_t flags = usroff(ann)->channel_flags;
        const uint16_t account_flags = uacoff(ann)->account_flags;
        const uint8_t page_length = uacoff(ann)->page_length;
        refuse_writes(host, "KARVENB.DAT");
        EXPECT_EQ(exchange(host, ann, line), "<413>") << line;
        refuse_writes(host, "KARVENB.DAT", false);
        EXPECT_TRUE(same_prefs(stored_prefs("Ann"), before)) << line;
        EXPECT_EQ(usroff(ann)->channel_flags, flags) << line;
        EXPECT_EQ(uacoff(ann)->account_flags, account_flags) << line;
        EXPECT_EQ(uacoff(ann)->page_length, page_length) << line;
        // The session copy of the logon message is what LM shows.
        EXPECT_EQ(exchange(host, ann, "=LM"), "<228|before>") << line;
    }
}

TEST(WriteFailures, AnInvisibilityTheAccountCannotTakeIsUndoneInTheRecordToo)
{
    TestHost host(host_options(2));
    int ann = on_line(host, "Ann", {.keys = {"SYSOP"}});
    const user_prefs before = stored_prefs("Ann");
    refuse_writes(host, "host.db");
    EXPECT_EQ(exchange(host, ann, "=IV"), "<413>");
    EXPECT_TRUE(same_prefs(stored_prefs("Ann"), before));
    EXPECT_FALSE(usroff(ann)->channel_flags & CHF_INVISIBLE);
}

TEST(WriteFailures, ANoteTheReaderCannotDeleteStays)
{
    TestHost host(host_options(2));
    int ann = on_line(host, "Ann");
    store_note("Ann", "Bob", packed_date(2027, 1, 3), "first");
    store_note("Ann", "Bob", packed_date(2027, 1, 3), "second");
    exchange(host, ann, "=QN");
    refuse_writes(host, "KARVENA.DAT");
    const std::string answer = exchange(host, ann, "D");
    EXPECT_TRUE(has(answer, "<413>")) << answer;
    // The note kept is shown again, not its neighbour.
    EXPECT_TRUE(has(answer, "<235|first>")) << answer;
    EXPECT_EQ(notes_of("Ann"), 2);
}

TEST(WriteFailures, ASysopChangeThatCannotBeStoredLeavesNoAuditEntry)
{
    const char *lines[] = {
        "=DL Bob", "=SU Bob", "=KY GOLD Bob", "=KY -USER Bob", "=SW SYSOP Bob", "=PS 10 PAID Bob", "=PD 5 Bob",
    };
    for (const char *line : lines) {
        TestHost host(host_options(2, {{104, "yes"}}));
        int boss = on_line(host, "Boss", {.keys = {"SYSOP"}});
        host.add_user("Bob", {.paid_credits = 5, .days_left = 3});
        account_rec before{};
        ASSERT_TRUE(karven::host::load_account("Bob", before));
        const size_t audited = host.audit().size();
        refuse_writes(host, "host.db");
        EXPECT_EQ(exchange(host, boss, line), "<413>") << line;
        refuse_writes(host, "host.db", false);
        account_rec after{};
        ASSERT_TRUE(karven::host::load_account("Bob", after));
        EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << line;
        EXPECT_EQ(karven::host::account_holds_key("Bob", "GOLD"), false) << line;
        EXPECT_EQ(karven::host::account_holds_key("Bob", "USER"), true) << line;
        EXPECT_EQ(host.audit().size(), audited) << line;
    }
}

// The entries of a sysop's change cannot be stored: the change is undone.
TEST(WriteFailures, ASysopChangeWhoseAuditEntryCannotBeStoredIsUndone)
{
    TestHost host(host_options(2, {{104, "yes"}}));
    int boss = on_line(host, "Boss", {.keys = {"SYSOP"}});
    host.add_user("Bob", {.days_left = 3});
    ASSERT_EQ(sqlite3_exec(host.database("host.db"),
                           "CREATE TEMP TRIGGER fail BEFORE INSERT ON main.audit "
                           "BEGIN SELECT RAISE(ABORT, 'disk full'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    for (const char *line : {"=DL Bob", "=PD 5 Bob", "=KY GOLD Bob"}) EXPECT_EQ(exchange(host, boss, line), "<413>");
    account_rec after{};
    ASSERT_TRUE(karven::host::load_account("Bob", after));
    EXPECT_FALSE(after.account_flags & ACF_TAGGED);
    EXPECT_EQ(after.days_left, 3);
    EXPECT_FALSE(karven::host::account_holds_key("Bob", "GOLD"));
}

}  // namespace
