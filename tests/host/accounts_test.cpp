// Accounts, classes, keys, credits, passwords and the audit trail, through
// the host-side API and the module-facing C API, on a real host.db in a
// fresh data folder.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "module_api/services.h"
#include "server/accounts/account_service.h"
#include "server/accounts/test_seams.h"
#include "server/common/common.h"
#include "server/common/test_clock.h"
#include "server/common/embedded_data.h"
#include "server/common/settings.h"
#include "server/engine/engine.h"
#include "server/engine/test_seams.h"
#include "server/graphical/clients.h"
#include "server/session/session.h"

namespace fs = std::filesystem;
using namespace karven::host;

namespace {

// mkdtemp makes the folder and writes its unique name over the X's in place, which is why it gets
// the string's own writable buffer. The changed string then becomes the returned path. The folder
// belongs to the caller, who has to remove it.
fs::path fresh_folder()
{
    std::string tmpl = (fs::temp_directory_path() / "karven-accounts-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

// Reads an account through the record file, changes it and writes it back,
// as module code does.
template <typename Change>
bool rewrite_through_accbb(const char *id, Change change)
{
    account_rec rec{};
    dfaSetBlk(accbb);
    // The update runs only on a record that was found. `ok` is carried to the end instead of
    // returning early, because the reset below has to follow the set on the failing path as well.
    // The caller gets false both for a missing account and for a refused write.
    bool ok = dfaAcqLock(&rec, id, 0, DFA_EQUAL, 0) != 0;
    if (ok) {
        change(rec);
        ok = dfaUpdate(&rec) != 0;
    }
    dfaRstBlk();
    return ok;
}

// Runs the account services on a real host.db but without the engine, so no channel table is
// involved. The current user's record and channel are members of the fixture, and be() points the
// global pointers at them.
class AccountsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Cheap hashes, as the test host makes them: the production limits
        // have a test of their own (password_work_test.cpp).
        set_password_limits(minimal_password_limits());
        dir_ = fresh_folder();
        // The folder has to be filled before the data directory is set and the accounts are opened
        // on it. The returned password is kept because SysopPasswordIsGeneratedAndWorks verifies
        // it against the stored hash.
        sysop_password_ = initialise_data_folder(dir_, "");
        set_data_dir(dir_);
        accounts_open("SYSOP");
    }

    void TearDown() override
    {
        // These globals may still point into this fixture object, which gtest destroys after the
        // test. Left set, they would dangle into the next one.
        usaptr = nullptr;
        usrptr = nullptr;
        othuap = nullptr;
        accounts_close();
        // Done for every test and not just the one that sets the clock, so that a test which stops
        // half-way cannot leave its time to the next.
        clock_release();
        set_password_limits(interactive_password_limits());
        // With an error code, remove_all reports a failure without throwing, so leftovers on disk
        // cannot turn a passed test into a failed one.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    void add(const std::string &id, const std::string &class_name = "", std::vector<std::string> keys = {},
             long paid = 0, long free = 0)
    {
        // The password is the same for every account made here, and the password tests verify
        // against it. Input that add_account refuses throws StartupError, which ends the test.
        NewAccount a;
        a.id = id;
        a.password = "secret";
        a.class_name = class_name;
        a.keys = std::move(keys);
        a.paid_credits = paid;
        a.free_credits = free;
        add_account(a);
    }

    account_rec stored(const std::string &id)
    {
        // The result is a snapshot: a later change in host.db does not show in it, so tests call
        // this again after each step. A missing account is recorded as a failure but does not stop
        // the test.
        account_rec rec{};
        EXPECT_TRUE(load_account(id, rec)) << id;
        return rec;
    }

    // Reads an account through the record file, as a module does.
    bool read_through_accbb(const std::string &id, account_rec &rec)
    {
        dfaSetBlk(accbb);
        int found = dfaAcqLock(&rec, id.c_str(), 0, DFA_EQUAL, 0);
        dfaRstBlk();
        return found != 0;
    }

    // Makes the account the current user, as the engine does for a call.
    void be(const std::string &id, uint32_t state = CHS_ACTIVE)
    {
        // The current user is a copy of the stored record, not a view of it. Credits or a class
        // changed in host.db show in `usaptr` only if the service under test updates this copy
        // too, and that is what many tests check. The channel starts from zero, so no flags
        // survive from an earlier be().
        current_ = stored(id);
        channel_ = channel_rec{};
        channel_.channel_state = state;
        usaptr = &current_;
        usrptr = &channel_;
    }

    fs::path dir_;
    std::string sysop_password_;
    account_rec current_{};
    channel_rec channel_{};
};

// ---- keys ------------------------------------------------------------------------

struct KeyCase {
    const char *id;
    const char *key;
    // The one answer that every key routine has to give for this id and key.
    bool held;
};

// Bob is in VIP, whose only key is GOLD, so he passes GOLD through the class and has nothing of
// Ann's. Each case is put to the routines that take an id and, where the account exists, to those
// that work on a record, on the current user and on the other user. All of them must agree.
TEST_F(AccountsTest, KeysThroughTheAccountItsClassAndTheMasterKey)
{
    add_class("VIP", 0, {"GOLD"});
    add("Ann", "", {"QNOTE"});
    add("Bob", "VIP");
    const KeyCase cases[] = {
        {"Ann", "USER", true},   // through NEWUSER
        {"Ann", "QNOTE", true},  // her own
        {"Ann", "GOLD", false},      {"Ann", "SYSOP", false},   {"Ann", "", false}, {"Bob", "GOLD", true},
        {"Bob", "QNOTE", false},     {"Sysop", "GOLD", true},  // the master key passes every test
        {"Sysop", "ANYTHING", true}, {"Nobody", "USER", false},
    };
    for (const KeyCase &c : cases) {
        EXPECT_EQ(uhskey(c.id, c.key) != 0, c.held) << "uhskey " << c.id << " " << c.key;
        EXPECT_EQ(account_holds_key(c.id, c.key), c.held) << c.id << " " << c.key;
        account_rec rec{};
        // "Nobody" has no record to hand over or to make current, so that case ends with the two
        // tests by id.
        if (load_account(c.id, rec)) {
            // Channel -1 with a record asks about that record.
            // KeysAndClassesOfAnOnlineUserFollowAtOnce uses the other form, a channel and no
            // record.
            EXPECT_EQ(gen_haskey(c.key, -1, &rec) != 0, c.held) << "gen_haskey " << c.id;
            be(c.id);
            EXPECT_EQ(haskey(c.key) != 0, c.held) << "haskey " << c.id << " " << c.key;
            othuap = &rec;
            EXPECT_EQ(othkey(c.key) != 0, c.held) << "othkey " << c.id << " " << c.key;
            // `rec` lives only for this round of the loop, so the pointer to it is taken back
            // before it goes.
            othuap = nullptr;
        }
    }
    // Ids and key names are compared ignoring case.
    EXPECT_EQ(uhskey("ann", "qnote"), 1);
    EXPECT_EQ(uhskey("BOB", "gold"), 1);
    EXPECT_TRUE(holds_master_key("Sysop"));
    EXPECT_FALSE(holds_master_key("Ann"));
}

TEST_F(AccountsTest, GivenAndRemovedKeysChangeTheTests)
{
    add("Ann");
    EXPECT_FALSE(uhskey("Ann", "CHAT"));
    EXPECT_EQ(givkey("Ann", "CHAT"), 1);
    EXPECT_TRUE(uhskey("Ann", "chat"));
    EXPECT_EQ(givkey("Ann", "CHAT"), 1);  // twice is still one key
    // One removal has to undo both gifts above. If the second gift had been stored as another
    // entry, the next test would still find the key.
    EXPECT_EQ(rmvkey("ANN", "chat"), 1);
    EXPECT_FALSE(uhskey("Ann", "CHAT"));

    EXPECT_EQ(givkey("Ann", "SYSOP"), 1);
    EXPECT_TRUE(holds_master_key("Ann"));
    EXPECT_TRUE(uhskey("Ann", "WHATEVER"));

    EXPECT_EQ(givkey("Nobody", "CHAT"), 0);
    // A blank inside a key name would make getlst's blank-separated list ambiguous. The next name
    // is 16 characters long and is refused as well.
    EXPECT_EQ(givkey("Ann", "TWO WORDS"), 0);
    EXPECT_EQ(givkey("Ann", "SIXTEEN-CHARS-XX"), 0);
    EXPECT_EQ(givkey("Ann", ""), 0);
    EXPECT_EQ(rmvkey("Nobody", "CHAT"), 0);
}

// The modules' key and class routines and the deletion meet the same rule:
// the last account that holds the master key keeps it, whether its own key
// or its class's gives it.
TEST_F(AccountsTest, TheLastHolderOfTheMasterKeyKeepsIt)
{
    // The test moves the master key from the account to its class and then to a second account.
    // While Sysop is the sole holder, neither its key nor the account can be removed. Once MASTERS
    // gives the key too, Sysop's own key may go, but then leaving the class is refused. Ann's key
    // lifts the rule for Sysop, and after the deletion the rule protects Ann.
    add_class("MASTERS", 0, {"SYSOP"});
    ASSERT_TRUE(last_master_key_holder("sysop"));
    EXPECT_EQ(rmvkey("Sysop", "SYSOP"), 0);
    EXPECT_TRUE(holds_master_key("Sysop"));
    EXPECT_FALSE(delete_account("Sysop"));
    EXPECT_TRUE(load_account("Sysop", current_));

    account_rec rec = stored("Sysop");
    ASSERT_EQ(swtcls(&rec, 0, "MASTERS", 1, 0), 1);
    EXPECT_EQ(rmvkey("Sysop", "SYSOP"), 1);  // the class still gives it
    EXPECT_EQ(swtcls(&rec, 0, "NEWUSER", 1, 0), 0);
    EXPECT_STREQ(stored("Sysop").class_name, "MASTERS");
    EXPECT_TRUE(holds_master_key("Sysop"));

    add("Ann", "", {"SYSOP"});
    EXPECT_FALSE(last_master_key_holder("Sysop"));
    // The same call as the one refused above. Only Ann's master key makes the difference.
    EXPECT_EQ(swtcls(&rec, 0, "NEWUSER", 1, 0), 1);
    EXPECT_TRUE(delete_account("Sysop"));
    EXPECT_TRUE(last_master_key_holder("Ann"));
    EXPECT_EQ(rmvkey("Ann", "SYSOP"), 0);
}

// Key tests are answered from memory between changes of the keys: every way
// a key comes or goes shows at once, and writes to other tables (each logon
// makes some) leave the answers standing.
TEST_F(AccountsTest, KeyAnswersFollowEveryChangeOfTheKeys)
{
    add("Ann");
    // Asking before each change matters: it puts the old answer in memory, so a stale one would
    // show up in the check that follows.
    EXPECT_FALSE(uhskey("Ann", "CHAT"));
    ASSERT_TRUE(set_account_language("Ann", "de"));
    EXPECT_FALSE(uhskey("Ann", "CHAT"));
    EXPECT_EQ(givkey("Ann", "CHAT"), 1);
    EXPECT_TRUE(uhskey("Ann", "CHAT"));
    // Plain SQL passes by givkey and rmvkey, so the remembered answers have to notice a change of
    // the table itself and not just calls of those functions. The insert into class_keys below
    // does the same for a class's key.
    ASSERT_EQ(sqlite3_exec(host_db(), "DELETE FROM user_keys WHERE user_id = 'Ann' AND key = 'CHAT'", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    EXPECT_FALSE(uhskey("Ann", "CHAT")) << "a write outside the key functions";
    ASSERT_EQ(sqlite3_exec(host_db(), "INSERT INTO class_keys(class_name, key) VALUES ('NEWUSER', 'CHAT')", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    EXPECT_TRUE(uhskey("Ann", "CHAT")) << "through the class";

    // Given inside a host transaction that is undone: held only inside it.
    EXPECT_FALSE(uhskey("Ann", "EXTRA"));
    ASSERT_EQ(bgntrx(), 1);
    // Asked again inside the transaction, so that there is a remembered "no" for the gift to
    // replace. After the rollback the remembered "yes" has to go in turn, although no key function
    // removed the key.
    EXPECT_FALSE(uhskey("Ann", "EXTRA"));
    EXPECT_EQ(givkey("Ann", "EXTRA"), 1);
    EXPECT_TRUE(uhskey("Ann", "EXTRA"));
    rbktrx();
    EXPECT_FALSE(uhskey("Ann", "EXTRA"));

    // A deleted account takes its keys along; a new one of that id has none.
    EXPECT_EQ(givkey("Ann", "EXTRA"), 1);
    EXPECT_TRUE(uhskey("Ann", "EXTRA"));
    ASSERT_TRUE(delete_account("Ann"));
    // Keys are looked up by id, so an answer remembered for the deleted Ann would otherwise be
    // given for the new one.
    add("Ann");
    EXPECT_FALSE(uhskey("Ann", "EXTRA"));
}

TEST_F(AccountsTest, StdchkWantsAnActiveChannel)
{
    add("Ann");
    be("Ann", CHS_ACTIVE);
    EXPECT_EQ(stdchk("USER"), 1);
    EXPECT_EQ(stdchk("GOLD"), 0);
    // The same key in another channel state: stdchk now refuses, while haskey looks at the key
    // alone and still passes.
    be("Ann", CHS_LOGON);
    EXPECT_EQ(stdchk("USER"), 0);
    EXPECT_EQ(haskey("USER"), 1);
}

TEST_F(AccountsTest, GetlstListsAUsersOrAClassesKeys)
{
    add_class("VIP", 0, {"GOLD", "SILVER"});
    add("Ann", "VIP", {"ONE", "TWO", "THREE"});
    add("Bob");
    char buf[1024];
    EXPECT_EQ(getlst("Ann", buf), 1);
    // The keys come in the order they were given; sorted by name, THREE would stand before TWO. A
    // leading '&' asks for a class instead of a user. The return value is 1 when there is a key to
    // list and 0 when there is none.
    EXPECT_STREQ(buf, "ONE TWO THREE");
    EXPECT_EQ(getlst("ann", buf), 1);
    EXPECT_STREQ(buf, "ONE TWO THREE");
    EXPECT_EQ(getlst("&VIP", buf), 1);
    EXPECT_STREQ(buf, "GOLD SILVER");
    EXPECT_EQ(getlst("&newuser", buf), 1);
    EXPECT_STREQ(buf, "USER");
    EXPECT_EQ(getlst("Bob", buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(getlst("&NOCLASS", buf), 0);
    EXPECT_EQ(getlst("Nobody", buf), 0);
}

TEST_F(AccountsTest, GetlstStaysInsideItsBuffer)
{
    add("Ann");
    // These names have 12 or 13 characters: 10 x 12 + 90 x 13 = 1290, and 99 blanks between them
    // make 1389. The full list therefore cannot fit the 1024 bytes getlst may fill.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(givkey("Ann", ("KEY-NUMBER-" + std::to_string(i)).c_str()), 1);
    char buf[1024 + 16];
    // The 16 bytes past the 1024 are a guard. A 'Z' still standing at index 1024 shows that
    // nothing, not even the closing zero, was written beyond the limit.
    std::memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(getlst("Ann", buf), 1);
    std::size_t len = std::strlen(buf);
    EXPECT_LT(len, 1024u);
    EXPECT_EQ(buf[1024], 'Z');
    EXPECT_NE(buf[len - 1], ' ');  // whole keys only
}

// ---- classes -----------------------------------------------------------------------

TEST_F(AccountsTest, FndclsFindsClassesIgnoringCase)
{
    add_class("VIP", CLF_FLAG10, {});
    class_rec *c = fndcls("vip");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->name, "VIP");
    EXPECT_EQ(c->class_flags, CLF_FLAG10);
    // add_class was given no day limit, and the record shows that as -1, not as 0.
    EXPECT_EQ(c->day_limit, -1);
    EXPECT_EQ(fndcls("NOPE"), nullptr);
    ASSERT_NE(fndcls("SYSOP"), nullptr);
    EXPECT_STREQ(fndcls("NEWUSER")->name, "NEWUSER");
}

TEST_F(AccountsTest, SwtclsMovesAnOfflineAccount)
{
    add_class("VIP", 0, {"GOLD"});
    add("Ann");
    account_rec rec = stored("Ann");
    // swtcls writes the new class and days both to the record it is handed and to the stored
    // account, so each is checked. The class's keys change with it: GOLD comes and NEWUSER's USER
    // goes.
    ASSERT_EQ(swtcls(&rec, 1, "vip", 1, 30), 1);
    EXPECT_STREQ(rec.class_name, "VIP");
    EXPECT_EQ(rec.days_left, 30);
    account_rec after = stored("Ann");
    EXPECT_STREQ(after.class_name, "VIP");
    EXPECT_EQ(after.days_left, 30);
    EXPECT_TRUE(uhskey("Ann", "GOLD"));
    EXPECT_FALSE(uhskey("Ann", "USER"));

    // The 16-bit field holds the days: beyond its range they are cut, not wrapped.
    ASSERT_EQ(swtcls(&rec, 1, "VIP", 1, -5), 1);
    EXPECT_EQ(stored("Ann").days_left, 0);
    // Wrapped to 16 bits, 70000 would leave 4464 days and the -5 above 65531. Cut to the range,
    // they become 65535 and 0.
    ASSERT_EQ(swtcls(&rec, 1, "VIP", 1, 70000), 1);
    EXPECT_EQ(stored("Ann").days_left, 65535);

    EXPECT_EQ(swtcls(&rec, 1, "NOPE", 1, 3), 0);
    EXPECT_STREQ(stored("Ann").class_name, "VIP");
    // A filled-in record is not enough: its id has to belong to a stored account, or the switch
    // fails.
    account_rec ghost{};
    std::strcpy(ghost.user_id, "Nobody");
    EXPECT_EQ(swtcls(&ghost, 1, "VIP", 1, 3), 0);
}

TEST_F(AccountsTest, SwtclsUpdatesTheCurrentUsersCopy)
{
    add_class("VIP", 0, {});
    add("Ann");
    be("Ann");
    // A second copy of Ann's record, apart from the one `usaptr` points at. The switch is made
    // through this copy and must still reach the current user's, found by the id.
    account_rec file_copy = stored("Ann");
    ASSERT_EQ(swtcls(&file_copy, 1, "VIP", 1, 12), 1);
    EXPECT_STREQ(usaptr->class_name, "VIP");
    EXPECT_EQ(usaptr->days_left, 12);
}

// ---- credits -------------------------------------------------------------------------

TEST_F(AccountsTest, CreditTestsCountPaidAndFree)
{
    add("Ann", "", {}, 100, 50);
    be("Ann");
    // The record's credits field is the sum of both balances, 100 + 50. tstcrd measures against
    // that sum and rtstcrd against the paid part alone, so each is tried at its limit and one
    // above.
    EXPECT_EQ(usaptr->credits, 150);
    EXPECT_EQ(tstcrd(150), 1);
    EXPECT_EQ(tstcrd(151), 0);
    EXPECT_EQ(rtstcrd(100), 1);
    EXPECT_EQ(rtstcrd(101), 0);
    EXPECT_EQ(tstcrd(0), 1);
}

TEST_F(AccountsTest, DeductionsTakeFreeFirstAndRefuseToGoNegative)
{
    add("Ann", "", {}, 100, 50);
    be("Ann");

    ASSERT_EQ(dedcrd(60, 0), 1);  // all 50 free, then 10 paid
    EXPECT_EQ(credit_balance("Ann")->free, 0);
    EXPECT_EQ(credit_balance("Ann")->paid, 90);
    EXPECT_EQ(usaptr->credits, 90);
    EXPECT_EQ(stored("Ann").credits, 90);
    // The balance can be seen in several places: the credit balance, the on-line copy, the loaded
    // account and the record file modules read. A deduction has to change them together.
    account_rec via_file{};
    ASSERT_TRUE(read_through_accbb("Ann", via_file));
    EXPECT_EQ(via_file.credits, 90);

    // Ann has 90 left, so 91 is refused and nothing is taken, not even a part. With 1 as the
    // second argument the same amount goes through and leaves her owing 1.
    EXPECT_EQ(dedcrd(91, 0), 0);
    EXPECT_EQ(rdedcrd(91, 0), 0);
    EXPECT_EQ(stored("Ann").credits, 90);

    ASSERT_EQ(rdedcrd(91, 1), 1);  // forced: owed
    EXPECT_EQ(credit_balance("Ann")->paid, -1);
    EXPECT_EQ(usaptr->credits, -1);
    EXPECT_EQ(stored("Ann").credits, -1);

    // A negative deduction would create credits.
    EXPECT_EQ(dedcrd(-10, 1), 0);
    EXPECT_EQ(rdedcrd(-10, 1), 0);
    EXPECT_EQ(stored("Ann").credits, -1);
}

TEST_F(AccountsTest, RdedcrdLeavesFreeCreditsAlone)
{
    add("Ann", "", {}, 10, 50);
    be("Ann");
    // The total of 60 would cover 11, but rdedcrd counts only the 10 paid credits.
    EXPECT_EQ(rdedcrd(11, 0), 0);
    ASSERT_EQ(rdedcrd(10, 0), 1);
    EXPECT_EQ(credit_balance("Ann")->paid, 0);
    EXPECT_EQ(credit_balance("Ann")->free, 50);
    EXPECT_EQ(usaptr->credits, 50);
}

// ---- host transactions -------------------------------------------------------------

TEST_F(AccountsTest, AHostTransactionStoresAllOrNothing)
{
    add("Ann", "", {}, 100);
    add("Bob");
    be("Ann");
    const size_t audited = audit_read().size();
    auto transfer = [] {
        // shocst returns nothing, so the comma expression supplies the true. The && order means
        // that the entry is written only after Ann has paid 10 and Bob has received 10 free
        // credits.
        return rdedcrd(10, 1) == 1 && crdusr("Bob", "10", 0, 0) == 1 && (shocst("T", "Ann->Bob"), true);
    };

    // Undone: balances, the on-line copy, the class switch and the entry.
    ASSERT_EQ(bgntrx(), 1);
    ASSERT_TRUE(transfer());
    // The on-line record itself is passed, so the switch changes it directly. The rollback has to
    // restore its class and its days (7 back to 0) in memory, as well as the rows in host.db.
    ASSERT_EQ(swtcls(usaptr, 0, "SYSOP", 1, 7), 1);
    EXPECT_EQ(usaptr->credits, 90);
    rbktrx();
    EXPECT_EQ(credit_balance("Ann")->paid, 100);
    EXPECT_EQ(credit_balance("Bob")->free, 0);
    EXPECT_EQ(usaptr->credits, 100);
    EXPECT_STREQ(usaptr->class_name, "NEWUSER");
    EXPECT_EQ(usaptr->days_left, 0);
    EXPECT_STREQ(stored("Ann").class_name, "NEWUSER");
    EXPECT_EQ(audit_read().size(), audited);

    // An inner rbktrx makes the outer commit fail.
    ASSERT_EQ(bgntrx(), 1);
    ASSERT_TRUE(transfer());
    // Transactions nest by counting. The inner rbktrx cannot undo just its own part, so it dooms
    // the whole: the outer cmttrx returns 0 and the transfer made before the inner pair is undone
    // too.
    ASSERT_EQ(bgntrx(), 1);
    rbktrx();
    EXPECT_EQ(cmttrx(), 0);
    EXPECT_EQ(credit_balance("Ann")->paid, 100);
    EXPECT_EQ(audit_read().size(), audited);

    // shocst reports nothing; an entry it could not store fails the commit.
    ASSERT_EQ(sqlite3_exec(host_db(),
                           "CREATE TEMP TRIGGER fail BEFORE INSERT ON main.audit "
                           "BEGIN SELECT RAISE(ABORT, 'disk full'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(bgntrx(), 1);
    ASSERT_TRUE(transfer());
    EXPECT_EQ(cmttrx(), 0);
    EXPECT_EQ(credit_balance("Ann")->paid, 100);
    EXPECT_EQ(usaptr->credits, 100);
    // The trigger has to go before the last round, which expects its audit entry to be stored.
    ASSERT_EQ(sqlite3_exec(host_db(), "DROP TRIGGER temp.fail", nullptr, nullptr, nullptr), SQLITE_OK);

    // Stored, with an inner pair that joined it.
    ASSERT_EQ(bgntrx(), 1);
    ASSERT_EQ(bgntrx(), 1);
    ASSERT_TRUE(transfer());
    // The inner commit answers 1, but the outer one is what stores. The balances then show a
    // single transfer and the audit trail a single new entry, so the three undone attempts left
    // nothing behind.
    EXPECT_EQ(cmttrx(), 1);
    EXPECT_EQ(cmttrx(), 1);
    EXPECT_EQ(credit_balance("Ann")->paid, 90);
    EXPECT_EQ(credit_balance("Bob")->free, 10);
    EXPECT_EQ(audit_read().size(), audited + 1);
    EXPECT_EQ(cmttrx(), 0);  // none is open
}

TEST_F(AccountsTest, PostingsGoToPaidOrFree)
{
    add("Ann", "", {}, 10, 5);
    // The third argument picks the balance, 1 for paid and 0 for free: 10 + 20 = 30 paid and 5 + 7
    // = 12 free, 42 together.
    EXPECT_EQ(addcrd("ann", "20", 1), 1);
    EXPECT_EQ(addcrd("Ann", "7", 0), 1);
    EXPECT_EQ(credit_balance("Ann")->paid, 30);
    EXPECT_EQ(credit_balance("Ann")->free, 12);
    EXPECT_EQ(stored("Ann").credits, 42);

    EXPECT_EQ(addcrd("Ann", "-12", 0), 1);  // a correction down to zero free
    EXPECT_EQ(addcrd("Ann", "-1", 0), 0);   // but not below
    // Paid credits may go below zero where free ones may not: 30 - 40 leaves -10. The 15 paid
    // credits posted at the end bring that to 5.
    EXPECT_EQ(addcrd("Ann", "-40", 1), 1);  // paid may be owed
    EXPECT_EQ(credit_balance("Ann")->paid, -10);
    EXPECT_EQ(stored("Ann").credits, -10);

    EXPECT_EQ(addcrd("Ann", "ten", 1), 0);
    EXPECT_EQ(addcrd("Ann", "", 1), 0);
    EXPECT_EQ(addcrd("Nobody", "5", 1), 0);

    EXPECT_EQ(crdusr("Ann", "15", 0, 0), 1);
    EXPECT_EQ(credit_balance("Ann")->free, 15);
    EXPECT_EQ(crdusr("Ann", "15", 1, 0), 1);
    EXPECT_EQ(credit_balance("Ann")->paid, 5);
}

TEST_F(AccountsTest, CrdusrFailsForAMissingAccountAndOnOverflow)
{
    add("Ann", "", {}, std::numeric_limits<int32_t>::max() - 10, 0);
    EXPECT_LT(crdusr("Nobody", "5", 0, 0), 0);
    // The limit holds for the sum in the 32-bit credits field: 11 free credits are little by
    // themselves, but with the paid ones they pass the maximum by 1. The 20-digit amount below
    // does not even fit 64 bits. Failures are negative here, where addcrd returns 0.
    EXPECT_LT(crdusr("Ann", "11", 0, 0), 0);
    EXPECT_LT(crdusr("Ann", "99999999999999999999", 0, 0), 0);
    EXPECT_EQ(credit_balance("Ann")->free, 0);
    EXPECT_EQ(stored("Ann").credits, std::numeric_limits<int32_t>::max() - 10);
    EXPECT_EQ(crdusr("Ann", "10", 0, 0), 1);
    EXPECT_EQ(stored("Ann").credits, std::numeric_limits<int32_t>::max());
}

TEST_F(AccountsTest, ARecordRewrittenByAModuleKeepsTheBalance)
{
    add("Ann", "", {}, 100, 0);
    ASSERT_TRUE(rewrite_through_accbb("Ann", [](account_rec &rec) {
        // Credits written into a record are not taken over: the stored balance decides, and the
        // field is only its picture. Other fields of the same write, such as the flags, are kept.
        // A module that rewrites a record it read earlier therefore cannot undo a posting made in
        // between.
        rec.credits = 1000000;
        rec.account_flags |= ACF_SUSPENDED;
    }));
    account_rec after = stored("Ann");
    EXPECT_EQ(after.credits, 100);
    EXPECT_EQ(after.account_flags & ACF_SUSPENDED, ACF_SUSPENDED);
    EXPECT_EQ(credit_balance("Ann")->paid, 100);
}

// ---- accounts ------------------------------------------------------------------------

struct BadAccount {
    const char *what;
    std::string id;
    std::string password;
    std::string class_name;
    std::vector<std::string> keys;
    const char *message;  // a part of the one-line error
};

TEST_F(AccountsTest, AddAccountRefusesBadInputWithOneLine)
{
    add("Ann");
    const BadAccount cases[] = {
        {"empty id", "", "secret", "", {}, "1 to 29 characters"},
        {"30 characters", std::string(30, 'x'), "secret", "", {}, "1 to 29 characters"},
        {"leading blank", " Ann B", "secret", "", {}, "begin or end with a blank"},
        {"trailing blank", "Ann B ", "secret", "", {}, "begin or end with a blank"},
        {"control character", "Ann\tB", "secret", "", {}, "printable"},
        {"taken ignoring case", "ANN", "secret", "", {}, "already taken"},
        {"class marker", "&VIP", "secret", "", {}, "'&'"},
        {"short password", "Carl", "ab", "", {}, "3 to 9 characters"},
        {"long password", "Carl", "abcdefghij", "", {}, "3 to 9 characters"},
        {"unknown class", "Carl", "secret", "NOPE", {}, "\"NOPE\" does not exist"},
        {"bad key", "Carl", "secret", "", {"TWO WORDS"}, "key \"TWO WORDS\""},
    };
    for (const BadAccount &c : cases) {
        NewAccount a;
        a.id = c.id;
        a.password = c.password;
        a.class_name = c.class_name;
        a.keys = c.keys;
        try {
            add_account(a);
            // Reached only if add_account did not throw, which would otherwise pass unnoticed.
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const StartupError &e) {
            std::string msg = e.what();
            EXPECT_NE(msg.find(c.message), std::string::npos) << c.what << ": " << msg;
            EXPECT_EQ(msg.find('\n'), std::string::npos) << c.what;
        }
    }
    // Several cases use Carl with a valid id and fail on a later field. No half-made account may
    // remain from them.
    account_rec rec{};
    EXPECT_FALSE(load_account("Carl", rec));
}

TEST_F(AccountsTest, ANewAccountGetsTheClassOfTheStartNotOfAnEditedHostToml)
{
    // The sysop edits host.toml while the host runs: a typo, then a class
    // that does not exist yet.  Sign-ups go on in the class of the start.
    const std::pair<const char *, const char *> edits[] = {{"Ann", "new_user_class = \"UNFINISHED\n"},
                                                           {"Bob", "new_user_class = \"LATER\"\n"}};
    for (const auto &[id, edit] : edits) {
        // The whole file is replaced by this one line. The first lacks its closing quote and
        // cannot be parsed, and the second names a class that is not there, so a sign-up that read
        // the file again would go wrong in both rounds.
        std::ofstream(dir_ / "host.toml", std::ios::trunc) << edit;
        add(id);
        EXPECT_STREQ(stored(id).class_name, "NEWUSER") << edit;
    }
}

TEST_F(AccountsTest, AddAccountTakesBlanksInsideAndTheLongestFields)
{
    const std::string longest(29, 'q');
    NewAccount a;
    a.id = "Mary Ann";
    a.password = "abc";
    add_account(a);
    // The same NewAccount is filled further, so this account sits on the upper limits, 29
    // characters of id and 9 of password, after the first tried the shortest password of 3.
    a.id = longest;
    a.password = "123456789";
    a.class_name = "SYSOP";
    a.days_left = 7;
    a.sex = 'F';
    a.ansi = true;
    add_account(a);

    account_rec m = stored("mary ann");
    EXPECT_STREQ(m.user_id, "Mary Ann");
    EXPECT_STREQ(m.class_name, "NEWUSER");  // the settings' class for new users
    account_rec q = stored(longest);
    EXPECT_EQ(std::string(q.user_id), longest);
    EXPECT_STREQ(q.class_name, "SYSOP");
    EXPECT_EQ(q.days_left, 7);
    EXPECT_EQ(q.sex, 'F');
    EXPECT_EQ(q.ansi_mode, ANSI_ON);
    // The record has a password field, but the whole array has to be zero: the password is kept as
    // a hash elsewhere.
    for (char c : q.password) EXPECT_EQ(c, 0);
}

TEST_F(AccountsTest, AccbbReadsWhatTheApiWrote)
{
    add("Ann", "", {}, 3, 4);
    account_rec rec{};
    ASSERT_TRUE(read_through_accbb("ANN", rec));
    EXPECT_STREQ(rec.user_id, "Ann");
    EXPECT_STREQ(rec.class_name, "NEWUSER");
    EXPECT_EQ(rec.credits, 7);

    rec.age = 42;
    std::strcpy(rec.short_line, "hello");
    ASSERT_TRUE(store_account(rec));
    account_rec again{};
    ASSERT_TRUE(read_through_accbb("Ann", again));
    EXPECT_EQ(again.age, 42);
    EXPECT_STREQ(again.short_line, "hello");

    account_rec ghost{};
    std::strcpy(ghost.user_id, "Nobody");
    // store_account only updates. An id without an account is refused and not added.
    EXPECT_FALSE(store_account(ghost));
}

TEST_F(AccountsTest, DeleteRemovesTheAccountWithItsKeysHashCreditsAndLanguage)
{
    add("Ann", "", {"CHAT"}, 5, 0);
    ASSERT_TRUE(set_account_language("ANN", "de"));
    EXPECT_EQ(account_language("ann"), "de");
    ASSERT_TRUE(delete_account("ann"));
    account_rec rec{};
    EXPECT_FALSE(load_account("Ann", rec));
    EXPECT_FALSE(read_through_accbb("Ann", rec));
    EXPECT_FALSE(credit_balance("Ann"));
    EXPECT_FALSE(password_hash("Ann"));
    char buf[1024];
    EXPECT_EQ(getlst("Ann", buf), 0);
    EXPECT_FALSE(delete_account("Ann"));
    EXPECT_FALSE(set_account_language("Ann", "de")) << "no language for an account that is gone";

    // A new account of the same id starts clean.
    add("Ann");
    EXPECT_FALSE(uhskey("Ann", "CHAT"));
    EXPECT_EQ(credit_balance("Ann")->paid, 0);
    EXPECT_EQ(account_language("Ann"), "");
}

TEST_F(AccountsTest, TaggedAccountsAreListed)
{
    add("Ann");
    add("Bob");
    account_rec rec = stored("Bob");
    rec.account_flags |= ACF_TAGGED;
    ASSERT_TRUE(store_account(rec));
    EXPECT_EQ(accounts_tagged_for_deletion(), std::vector<std::string>{"Bob"});
}

// ---- passwords -------------------------------------------------------------------------

TEST(PasswordStore, HashesAreSaltedAndVerify)
{
    std::string h1 = hash_password("letmein");
    std::string h2 = hash_password("letmein");
    EXPECT_EQ(h1.rfind("$argon2id$", 0), 0u) << h1;
    EXPECT_EQ(h1.find("letmein"), std::string::npos);
    // Each call salts anew, so equal passwords give different strings. Hashes can therefore not be
    // compared with each other, and verify_password has to work from the salt inside the stored
    // one.
    EXPECT_NE(h1, h2);
    EXPECT_TRUE(verify_password(h1, "letmein"));
    EXPECT_TRUE(verify_password(h2, "letmein"));
    EXPECT_FALSE(verify_password(h1, "letmeout"));
    EXPECT_FALSE(verify_password(h1, ""));
    EXPECT_FALSE(verify_password("", "letmein"));
    // Text that is no hash counts as a wrong password and raises no error.
    EXPECT_FALSE(verify_password("not a hash", "letmein"));
}

TEST_F(AccountsTest, AccountsKeepOnlyAHashOfThePassword)
{
    add("Ann");
    auto h = password_hash("ann");
    ASSERT_TRUE(h);
    EXPECT_TRUE(verify_password(*h, "secret"));
    EXPECT_FALSE(verify_password(*h, "Secret"));

    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(host_db(), "SELECT count(*) FROM passwords WHERE hash LIKE '%secret%'", -1, &st, nullptr),
        SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 0);
    // SQLite does not close a connection that still has open statements, so this one is finished
    // before TearDown closes the accounts.
    sqlite3_finalize(st);
}

TEST_F(AccountsTest, AnAccountCanArriveWithAHashMadeElsewhere)
{
    NewAccount a;
    a.id = "Ann";
    a.password_hash = hash_password("offloop");
    add_account(a);
    EXPECT_TRUE(verify_password(*password_hash("Ann"), "offloop"));

    a.id = "Bob";
    // Stored as it stands, this would put a readable password in the table, so text that is not a
    // hash is refused with StartupError.
    a.password_hash = "offloop";  // a password where the hash belongs
    EXPECT_THROW(add_account(a), StartupError);
}

TEST_F(AccountsTest, SysopPasswordIsGeneratedAndWorks)
{
    // Nine characters is the longest password an account may have.
    EXPECT_EQ(sysop_password_.size(), 9u);
    auto h = password_hash("Sysop");
    ASSERT_TRUE(h);
    EXPECT_TRUE(verify_password(*h, sysop_password_));
    EXPECT_STREQ(stored("Sysop").class_name, "SYSOP");
}

TEST_F(AccountsTest, APasswordAModuleWritesIsHashedAndCleared)
{
    add("Ann");
    be("Ann");
    // As the password dialogue does it: the on-line copy, then the file.
    std::strcpy(usaptr->password, "newpw");
    // Writing the record is what triggers the change. The plain text is gone from the file and
    // from the on-line copy as soon as the write returns, but the hash may still be in the making,
    // so finish_password_changes has to come before password_hash is read.
    ASSERT_TRUE(rewrite_through_accbb("Ann", [](account_rec &rec) { std::strcpy(rec.password, "newpw"); }));

    for (char c : stored("Ann").password) EXPECT_EQ(c, 0);
    for (char c : usaptr->password) EXPECT_EQ(c, 0);
    finish_password_changes();
    auto h = password_hash("Ann");
    ASSERT_TRUE(h);
    EXPECT_TRUE(verify_password(*h, "newpw"));
    EXPECT_FALSE(verify_password(*h, "secret"));
}

// ---- on-line copies -----------------------------------------------------------------------

class QuietTransport : public Transport {
public:
    void output_ready() override {}
    void set_echo(EchoMode, char, int) override {}
    void discard_partial_input() override {}
    void close() override {}
    std::string peer() const override { return "test"; }
};

// The engine itself, with no modules: users on line have their copies in
// the channel table, where the credit and key services must keep them.
class OnlineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fresh_folder();
        initialise_data_folder(dir_, "sysop1");
        set_data_dir(dir_);
        HostSettings settings;
        settings.modules = {};
        settings.channels = 4;
        // There is no accounts_open here as in AccountsTest. Ann is added only once the engine is
        // up.
        engine_start(settings, session_dialogues(), client_layer());
        NewAccount a;
        a.id = "Ann";
        a.password = "secret";
        a.paid_credits = 10;
        add_account(a);
    }
    void TearDown() override
    {
        usaptr = nullptr;
        othuap = nullptr;
        engine_stop();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    int logon(const std::string &id)
    {
        int chan = attach_channel(std::make_shared<QuietTransport>());
        account_rec rec{};
        EXPECT_TRUE(load_account(id, rec));
        // Goes straight to the end of a logon with a loaded record, so no password is asked for.
        // What the logon printed is then fetched and dropped, and a test sees only the output of
        // its own steps.
        complete_logon(chan, rec);
        run_pending();
        take_output(chan, 1 << 20);
        return chan;
    }

    fs::path dir_;
};

TEST_F(OnlineTest, PostingsReachTheOnlineCopyAndTheUser)
{
    int chan = logon("Ann");
    ASSERT_GE(chan, 0);
    ASSERT_GE(usroff(chan)->channel_state, static_cast<uint32_t>(CHS_LOGON));
    EXPECT_EQ(uacoff(chan)->credits, 10);

    EXPECT_EQ(addcrd("Ann", "25", 1), 1);
    EXPECT_EQ(uacoff(chan)->credits, 35);
    // saycrd speaks to the other user, so `othusn` and `othuap` have to name the channel first.
    // The posting before it only changed the balance; telling the user is a separate step.
    othusn = chan;
    othuap = uacoff(chan);
    saycrd("25", 1);
    EXPECT_NE(take_output(chan, 1 << 20).find("25 paid credits"), std::string::npos);

    // With 1 as its last argument crdusr tells the user itself, and no saycrd is needed. The
    // balance goes 10, 35, 40 and, after the deduction below, 0.
    EXPECT_EQ(crdusr("ann", "5", 0, 1), 1);
    EXPECT_EQ(uacoff(chan)->credits, 40);
    EXPECT_NE(take_output(chan, 1 << 20).find("5 free credits"), std::string::npos);

    usaptr = uacoff(chan);
    usrptr = usroff(chan);
    EXPECT_EQ(dedcrd(40, 0), 1);
    EXPECT_EQ(uacoff(chan)->credits, 0);
    account_rec rec{};
    ASSERT_TRUE(load_account("Ann", rec));
    EXPECT_EQ(rec.credits, 0);
}

TEST_F(OnlineTest, KeysAndClassesOfAnOnlineUserFollowAtOnce)
{
    add_class("VIP", 0, {"GOLD"});
    int chan = logon("Ann");
    EXPECT_EQ(usroff(chan)->channel_flags & CHF_SYSOP, 0u);
    ASSERT_EQ(givkey("Ann", "SYSOP"), 1);
    // The channel carries the master key as a flag of its own, so giving or removing that key has
    // to update the flag at once and not at the next logon.
    EXPECT_EQ(usroff(chan)->channel_flags & CHF_SYSOP, CHF_SYSOP);
    ASSERT_EQ(rmvkey("Ann", "SYSOP"), 1);
    EXPECT_EQ(usroff(chan)->channel_flags & CHF_SYSOP, 0u);

    account_rec rec{};
    ASSERT_TRUE(load_account("Ann", rec));
    ASSERT_EQ(swtcls(&rec, 1, "VIP", 1, 9), 1);
    EXPECT_STREQ(uacoff(chan)->class_name, "VIP");
    EXPECT_EQ(uacoff(chan)->days_left, 9);
    EXPECT_EQ(gen_haskey("GOLD", chan, nullptr), 1);
}

TEST_F(OnlineTest, APasswordWrittenToTheFileLeavesNoCopyWithIt)
{
    int chan = logon("Ann");
    std::strcpy(uacoff(chan)->password, "newpw");
    ASSERT_TRUE(rewrite_through_accbb("Ann", [](account_rec &rec) { std::strcpy(rec.password, "newpw"); }));
    for (char c : uacoff(chan)->password) EXPECT_EQ(c, 0);
    // A logon at once must wait for the change (the loop does not).
    EXPECT_TRUE(password_change_pending("Ann"));
    bool settled = false;
    // The callback waits because the change is still pending, and the id is matched ignoring case.
    // It runs during finish_password_changes, while the local it captures by reference is still
    // alive.
    when_password_settled("ann", [&] { settled = true; });
    EXPECT_FALSE(settled);
    finish_password_changes();
    EXPECT_TRUE(settled);
    EXPECT_FALSE(password_change_pending("Ann"));
    EXPECT_TRUE(verify_password(*password_hash("Ann"), "newpw"));
}

// ---- the data folder --------------------------------------------------------------------

TEST(DataFolder, InitialiseWritesTheDefaultsOnceOnly)
{
    // The folder "new" does not exist yet, so the initialisation has to create it as well. The
    // clean-up at the end removes its parent, the folder that was made here.
    fs::path dir = fresh_folder() / "new";
    std::string pw = initialise_data_folder(dir, "given1");
    EXPECT_EQ(pw, "given1");
    EXPECT_TRUE(fs::exists(dir / "host.db"));
    // The table of embedded files ends with an entry whose name is null. Comparing sizes shows
    // that each file was written out in full.
    for (const EmbeddedFile *f = embedded_files; f->name != nullptr; ++f) {
        EXPECT_EQ(fs::file_size(dir / f->name), f->size) << f->name;
    }
    // A second initialisation must not touch an existing folder. The checks below find the first
    // password, "given1", still in force.
    EXPECT_THROW(initialise_data_folder(dir, "given2"), StartupError);

    set_data_dir(dir);
    accounts_open("SYSOP");
    auto h = password_hash("Sysop");
    ASSERT_TRUE(h);
    EXPECT_TRUE(verify_password(*h, "given1"));
    EXPECT_TRUE(holds_master_key("Sysop"));
    EXPECT_TRUE(uhskey("Sysop", "USER"));
    accounts_close();
    fs::remove_all(dir.parent_path());
}

TEST(DataFolder, ABadSysopPasswordLeavesNoDatabase)
{
    fs::path dir = fresh_folder();
    // One character is below the minimum of three. The refusal must not leave a database without a
    // usable sysop account.
    EXPECT_THROW(initialise_data_folder(dir, "x"), StartupError);
    EXPECT_FALSE(fs::exists(dir / "host.db"));
    fs::remove_all(dir);
}

// ---- audit trail ---------------------------------------------------------------------------

TEST_F(AccountsTest, AuditEntriesComeBackOldestFirstWithTheHostClock)
{
    clock_set(1798977600);  // 2027-01-03 12:00:00 UTC
    // The expected text is built from the host clock's local time, not written out, so the test
    // holds in any time zone.
    std::tm t = clock_local();
    char expected[32];
    std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S", &t);

    shocst("Account Deleted", "Userid ->%s", "Ann");
    // One second is the smallest step the time format can show, and it keeps the first two entries
    // apart.
    clock_advance(1);
    shocst("Account Deleted", "Action by ->%s", "Sysop");
    // Entries written directly and those formatted by shocst land in the same trail, in the order
    // they were made.
    audit_write("USER CREDIT TRANSFER", "Ann->Bob (5 credits)");

    std::vector<AuditRow> rows = audit_read();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].time, expected);
    EXPECT_EQ(rows[0].caption, "Account Deleted");
    EXPECT_EQ(rows[0].detail, "Userid ->Ann");
    EXPECT_EQ(rows[1].detail, "Action by ->Sysop");
    EXPECT_NE(rows[1].time, rows[0].time);
    EXPECT_EQ(rows[2].caption, "USER CREDIT TRANSFER");
}

}  // namespace
