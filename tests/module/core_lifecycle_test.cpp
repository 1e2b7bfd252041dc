// A session as the module core sees it: the preference record at logon, the
// logon and logoff notices, the recent callers and their file, the daily
// expiry of quick notes and the removal of a deleted account's records.
#include <sqlite3.h>
#include <toml++/toml.h>

#include <fstream>

#include "core/preferences.h"
#include "core/quick_note.h"
#include "core/recent_callers.h"
#include "server/accounts/account_service.h"
#include "tests/module/core_support.h"

using namespace core_test;

namespace {

// Options 84 and 85 are given opposite values so that a mix-up of the two notice flags would show,
// and 141 supplies the chat channel. The clock is set before the logon, as the new record is
// stamped with that moment to the second. Reading with "alice" finds the record stored as "Alice",
// so the lookup ignores case.
TEST(FirstLogon, CreatesThePreferenceRecordFromTheOptions)
{
    TestHost host(host_options(2, {{84, "no"}, {85, "yes"}, {141, "7"}}));
    host.set_clock(2027, 3, 4, 10, 20, 30);
    on_line(host, "Alice");
    user_prefs p;
    ASSERT_TRUE(read_prefs("alice", p));
    EXPECT_STREQ(p.userid, "Alice");
    EXPECT_EQ(p.accept_notes, 1);
    EXPECT_EQ(p.notify_logon, 0);
    EXPECT_EQ(p.notify_logoff, 1);
    EXPECT_EQ(p.echo, 1);
    EXPECT_EQ(p.busy, 0);
    EXPECT_EQ(p.chat_channel, 7);
    EXPECT_EQ(p.last_date, packed_date(2027, 3, 4));
    EXPECT_EQ(p.last_time, packed_time(10, 20, 30));
    EXPECT_EQ(p.handle[0], '\0');
    EXPECT_EQ(p.logon_message[0], '\0');
    for (const auto &slot : p.macros) EXPECT_EQ(slot[0], '\0');
}

// The account is added and its record stored before the logon, because the flag has to be there
// when the module reads the record.
TEST(Logon, AStoredBusyFlagMakesTheUserBusyAtOnce)
{
    TestHost host(host_options(2));
    host.add_user("Bob");
    user_prefs p = prefs_record("Bob");
    p.busy = 1;
    store_prefs(p);
    int bob = host.logon("Bob");
    EXPECT_TRUE(usroff(bob)->channel_flags & CHF_BUSY);
}

TEST(Logon, ARecordOfTheWrongLengthIsRefusedAndLogged)
{
    TestHost host(host_options(2));
    host.add_user("Carol");
    std::vector<uint8_t> shortrec(500, 0);
    std::strcpy(reinterpret_cast<char *>(shortrec.data()), "Carol");
    // The busy byte is set at its true offset inside the 500 bytes. A module that used the record
    // in spite of its length would mark Carol busy, which the check after the logon would catch.
    shortrec[offsetof(user_prefs, busy)] = 1;
    {
        // The inner block ends the life of this handle before Carol logs on.
        RecordFile f("KARVENB.DAT", sizeof(user_prefs));
        f.insert(shortrec.data(), static_cast<unsigned>(shortrec.size()));
    }
    // Earlier console text is dropped here, so the complaint found below must come from this
    // logon.
    host.take_console();
    int carol = host.logon("Carol");
    EXPECT_FALSE(usroff(carol)->channel_flags & CHF_BUSY) << "the short record's busy byte was used";
    EXPECT_TRUE(has(host.take_console(), "KARVENB.DAT: record of 500 bytes")) << host.console();
    RecordFile f("KARVENB.DAT", sizeof(user_prefs));
    EXPECT_EQ(f.find("Carol").size(), 500u) << "the bad record must stay for the sysop to inspect";
}

// The notice goes by the receiver's own flag; the count includes the user
// arriving and leaves out the user departing.
TEST(Notices, TheReceiversFlagDecidesAndTheCountsAreRight)
{
    // The options switch all notices on for new records, and Bob's stored record switches both off
    // for him alone. Bob and Carol are on line when Alice arrives, so Carol reads 3 at the logon,
    // 2 after the hang-up and 3 again at the return. Searching Bob's output for "<23" covers 231,
    // 232 and 233 at once.
    TestHost host(host_options(4, {{83, "yes"}, {84, "yes"}, {85, "yes"}}));
    host.add_user("Bob");
    user_prefs quiet = prefs_record("Bob");
    quiet.notify_logon = 0;
    quiet.notify_logoff = 0;
    store_prefs(quiet);
    int bob = host.logon("Bob");
    host.take(bob);
    int carol = on_line(host, "Carol");
    host.take(bob);

    host.add_user("Alice");
    int alice = host.logon("Alice");
    EXPECT_TRUE(has(host.take(carol), "<232|Alice|3>"));
    EXPECT_FALSE(has(host.take(bob), "<23"));
    host.take(alice);

    host.hangup(alice);
    EXPECT_TRUE(has(host.take(carol), "<233|Alice|2>"));
    EXPECT_FALSE(has(host.take(bob), "<23"));

    alice = host.logon("Alice");
    EXPECT_TRUE(has(host.take(carol), "<231|Alice||3>")) << "a returning user is announced with 231";
}

// Gives message `msgnum` these texts in en and de, as a sysop may edit them.
void set_message(TestHost &host, int msgnum, const std::string &en, const std::string &de)
{
    // The message must already exist in the file, since its table is looked up by number, not
    // created. The temporary stream is closed at the end of its statement, so the file is complete
    // when the restart loads it. Users are put on line only after this call.
    std::filesystem::path mcv = host.data_dir() / "KARVEN1.MCV";
    toml::table root = toml::parse_file(mcv.string());
    toml::table *msg = root["msg"].as_table()->get(std::to_string(msgnum))->as_table();
    msg->insert_or_assign("en", en);
    msg->insert_or_assign("de", de);
    std::ofstream(mcv, std::ios::trunc) << root;
    host.restart();
}

// A notice told to many is formatted once per language and copied to the
// rest, unless a sysop put a text variable in it: then each receiver reads
// it about himself.
TEST(Notices, EachReceiverGetsHisLanguageAndHisOwnTextVariables)
{
    enum class Cause { logon, hangup, chat_line };
    struct {
        int msgnum;
        const char *en;
        const char *de;
        Cause cause;
        bool per_receiver;
    } cases[] = {
        {232, "[232 %s ${ZBTOUID}]%d\n", "[232-de %s ${ZBTOUID}]%d\n", Cause::logon, true},
        {232, "[232 %s]%d\n", "[232-de %s]%d\n", Cause::logon, false},
        {233, "[233 %s ${ZBTOUID}]%d\n", "[233-de %s ${ZBTOUID}]%d\n", Cause::hangup, true},
        {208, "[208 %s ${ZBTOUID}]%s\n", "[208-de %s ${ZBTOUID}]%s\n", Cause::hangup, true},
        {208, "[208 %s]%s\n", "[208-de %s]%s\n", Cause::hangup, false},
        {208, "[208 %s ${ZBTOUID}]%s\n", "[208-de %s ${ZBTOUID}]%s\n", Cause::chat_line, true},
    };
    // In the first case Zed logs on: Ann reads "[232 Zed Ann]" and Cem, in the second language,
    // "[232-de Zed Cem]". Without the variable they read "[232 Zed]" and "[232-de Zed]". Option
    // 141 puts everyone on chat channel 5, which is why a hang-up also produces message 208.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.en);
        TestHost host(host_options(5, {{83, "yes"}, {84, "yes"}, {85, "yes"}, {141, "5"}}));
        set_message(host, c.msgnum, c.en, c.de);
        const std::vector<std::string> ids = {"Ann", "Bea", "Cem"};
        std::vector<int> chans;
        for (const std::string &id : ids) chans.push_back(on_line(host, id));
        // Cem, the third user, is switched to the second language; the "-de" in the expected tag
        // below depends on this same index 2.
        usroff(chans[2])->language_index = 1;
        int zed = -1;
        // For the logon case Zed gets only an account here, so that his arrival falls after the
        // receivers' output is cleared. In the other cases he must already be on line to hang up
        // or to chat.
        if (c.cause == Cause::logon)
            host.add_user("Zed");
        else
            zed = on_line(host, "Zed");
        for (int chan : chans) host.take(chan);
        if (c.cause == Cause::logon) zed = host.logon("Zed");
        if (c.cause == Cause::hangup) host.hangup(zed);
        if (c.cause == Cause::chat_line) host.type(zed, "!hello");
        for (std::size_t i = 0; i < ids.size(); ++i) {
            // The expected text stops at the closing bracket, leaving out the count or chat text
            // that follows. For a message with the variable, the receiver's own id must stand
            // before the bracket, so a copy formatted for someone else fails.
            const std::string tag = "[" + std::to_string(c.msgnum) + (i == 2 ? "-de" : "") + " Zed";
            const std::string want = c.per_receiver ? tag + " " + ids[i] + "]" : tag + "]";
            EXPECT_TRUE(has(host.take(chans[i]), want)) << ids[i] << " should read " << want;
        }
    }
}

// Options 84 and 85 leave Carol's own flags on, so it is option 83 alone that silences the
// notices. Her output is taken once, after both the arrival and the departure of Alice.
TEST(Notices, OffWhenOption83IsOff)
{
    TestHost host(host_options(3, {{83, "no"}, {84, "yes"}, {85, "yes"}}));
    int carol = on_line(host, "Carol");
    int alice = on_line(host, "Alice");
    host.hangup(alice);
    EXPECT_FALSE(has(host.take(carol), "<23"));
}

// A user of RIP graphics: the language he reads is named ".../RIP".
class RipLanguage {
public:
    // The shared language table is changed in place, so the old name is kept for the destructor to
    // put back. The table entry must exist already, which means a host has to be built before this
    // object.
    RipLanguage() : saved_(languages[0]->name) { std::strcpy(languages[0]->name, "English/RIP"); }
    ~RipLanguage() { std::strcpy(languages[0]->name, saved_.c_str()); }

private:
    std::string saved_;
};

// Option 66 adds the online list at logon. A RIP user gets <240> directly before the notice <238>,
// and the list after it. The active channel state shows that the logon ran to its end and is not
// left waiting at the notice.
TEST(Logon, ARipUserIsToldOfWaitingNotesAndTheLogonEnds)
{
    TestHost host(host_options(3, {{66, "yes"}}));
    // Declared after the host, this is destroyed before it, so the name is restored while the host
    // still stands.
    RipLanguage rip;
    host.add_user("Ann");
    store_note("Ann", "Ben", packed_date(2027, 1, 3), "hello");
    int ann = host.logon("Ann");
    std::string out = host.take(ann);
    EXPECT_TRUE(has(out, "<240><238>")) << out;
    EXPECT_TRUE(has(out, "<210|")) << "the online list follows the notice";
    EXPECT_EQ(usroff(ann)->channel_state, static_cast<uint32_t>(CHS_ACTIVE));
}

// With no note waiting the notice is skipped, yet the list and the end of the logon must still be
// reached.
TEST(Logon, ARipUserWithoutNotesSeesTheListAndTheLogonEnds)
{
    TestHost host(host_options(3, {{66, "yes"}}));
    RipLanguage rip;
    host.add_user("Ann");
    int ann = host.logon("Ann");
    std::string out = host.take(ann);
    EXPECT_FALSE(has(out, "<238>"));
    EXPECT_TRUE(has(out, "<210|"));
    EXPECT_EQ(usroff(ann)->channel_state, static_cast<uint32_t>(CHS_ACTIVE));
}

// The counterpart for a language not named as RIP: the same notice <238>, but without <240> before
// it.
TEST(Logon, WaitingNotesAreAnnounced)
{
    TestHost host(host_options(3, {{66, "no"}}));
    host.add_user("Ann");
    store_note("Ann", "Ben", packed_date(2027, 1, 3), "hello");
    int ann = host.logon("Ann");
    std::string out = host.take(ann);
    EXPECT_TRUE(has(out, "<238>"));
    EXPECT_FALSE(has(out, "<240>"));
    EXPECT_FALSE(has(out, "<210|")) << "option 66 is off";
}

// Option 141 puts Ben and Ann on channel 5, while Cid's stored record puts him on 6 from the
// moment he logs on. The departure is sent as a chat line whose text is message 542, hence the tag
// inside a tag; Cid must receive no chat line at all.
TEST(Hangup, TellsTheUsersChatChannelThatHeLeft)
{
    TestHost host(host_options(4, {{141, "5"}}));
    int ben = on_line(host, "Ben");
    host.add_user("Cid");
    user_prefs elsewhere = prefs_record("Cid");
    elsewhere.chat_channel = 6;
    store_prefs(elsewhere);
    int cid = host.logon("Cid");
    host.take(cid);
    int ann = on_line(host, "Ann");
    host.take(ben);
    host.hangup(ann);
    EXPECT_TRUE(has(host.take(ben), "<208|Ann|<542>>"));
    EXPECT_FALSE(has(host.take(cid), "<208|"));
}

// Taking one's own session over from another line is no departure and no
// arrival: chat members and notice takers hear nothing, and the call is
// listed once, when it really ends, from its first start.
TEST(Hangup, ATakeOverIsNoDepartureAndNoNewCall)
{
    TestHost host(host_options(4, {{141, "5"}}));
    host.set_clock(2027, 1, 3, 9, 0);
    int ben = on_line(host, "Ben");
    int ann = on_line(host, "Ann");
    host.take(ben);

    host.set_clock(2027, 1, 3, 9, 20);
    // The second line goes through the logon by hand: user id, password, then Y to take over the
    // session still open on the first line.
    const int again = host.connect();
    host.type(again, "Ann");
    host.type(again, "secret");
    host.type(again, "Y");
    ASSERT_TRUE(host.on_line(again));
    ASSERT_TRUE(sameas(uacoff(again)->user_id, "Ann"));
    // The old channel may be off line or no longer Ann's; either will do, as long as she is not
    // there twice.
    EXPECT_FALSE(host.on_line(ann) && sameas(uacoff(ann)->user_id, "Ann"));
    std::string heard = host.take(ben);
    EXPECT_FALSE(has(heard, "Ann")) << heard;
    // A count of -1 shows that nothing has been recorded yet. The take-over must not write an
    // entry of its own.
    EXPECT_EQ(read_callers(host).count, -1) << "no call has ended";

    host.set_clock(2027, 1, 3, 9, 45);
    host.hangup(again);
    heard = host.take(ben);
    EXPECT_TRUE(has(heard, "<208|Ann|<542>>")) << heard;
    EXPECT_TRUE(has(heard, "<233|Ann|")) << heard;
    const CallerList list = read_callers(host);
    // Entries that hold no call have an empty user id, so a blank second entry means one call was
    // listed. It runs from 9:00, the first logon, to 9:45; the take-over at 9:20 leaves no trace.
    ASSERT_GE(list.entries.size(), 2u);
    EXPECT_STREQ(list.entries[0].caller_userid, "Ann");
    EXPECT_STREQ(list.entries[1].caller_userid, "") << "one call, listed once";
    EXPECT_EQ(list.entries[0].logon_time, packed_time(9, 0));
    EXPECT_EQ(list.entries[0].logoff_time, packed_time(9, 45));
}

// Option 56 gives the number of entries kept. The calls start at 9, 10, 11 and 12 o'clock and each
// new one goes in at the front, so Dan's call at 12:00 pushes out Ann's from 9:00.
TEST(RecentCallers, FourHangupsWithRoomForThreeKeepTheNewestAndSurviveARestart)
{
    TestHost host(host_options(2, {{56, "3"}}));
    const char *ids[] = {"Ann", "Ben", "Cat", "Dan"};
    for (int i = 0; i < 4; ++i) {
        host.set_clock(2027, 1, 3, 9 + i, 0);
        int chan = on_line(host, ids[i]);
        host.set_clock(2027, 1, 3, 9 + i, 30);
        host.hangup(chan);
        // Written after every hang-up, so a crash loses nobody.
        CallerList now = read_callers(host);
        // The count is 3 even after the first hang-up: it gives the size of the list, not the
        // number of calls in it.
        ASSERT_EQ(now.count, 3);
        EXPECT_STREQ(now.entries[0].caller_userid, ids[i]);
    }
    host.restart();
    CallerList list = read_callers(host);
    EXPECT_EQ(list.count, 3);
    ASSERT_EQ(list.entries.size(), 3u);
    // The stored list is a count of two bytes followed by three whole records.
    EXPECT_EQ(list.bytes, 2 + 3 * sizeof(recent_caller));
    EXPECT_STREQ(list.entries[0].caller_userid, "Dan");
    EXPECT_STREQ(list.entries[1].caller_userid, "Cat");
    EXPECT_STREQ(list.entries[2].caller_userid, "Ben");
    EXPECT_EQ(list.entries[0].logon_time, packed_time(12, 0));
    EXPECT_EQ(list.entries[0].logoff_time, packed_time(12, 30));
    EXPECT_EQ(list.entries[0].account_flag, 'M');
}

// Ann's call follows because the loop over the entries would also pass on an empty list. Her entry
// shows that callers are recorded at all, and the blank one after it shows that Boss took up no
// place.
TEST(RecentCallers, ASysopIsLeftOutWhenOption57IsOff)
{
    TestHost host(host_options(2, {{57, "no"}}));
    TestAccount sysop;
    sysop.keys = {"SYSOP"};
    int chan = on_line(host, "Boss", sysop);
    ASSERT_TRUE(usroff(chan)->channel_flags & CHF_SYSOP);
    host.hangup(chan);
    CallerList list = read_callers(host);
    for (const recent_caller &e : list.entries) EXPECT_STRNE(e.caller_userid, "Boss");
    chan = on_line(host, "Ann");
    host.hangup(chan);
    list = read_callers(host);
    ASSERT_FALSE(list.entries.empty());
    EXPECT_STREQ(list.entries[0].caller_userid, "Ann");
    EXPECT_EQ(list.entries[1].caller_userid[0], '\0');
}

TEST(RecentCallers, InvisibleUsersOnlyWithOption132)
{
    for (bool listed : {false, true}) {
        TestHost host(host_options(2, {{132, listed ? "yes" : "no"}}));
        int chan = on_line(host, "Ghost");
        // The flag is set on a channel already on line, so it is the state at hang-up that decides
        // whether the call is listed.
        usroff(chan)->channel_flags |= CHF_INVISIBLE;
        host.hangup(chan);
        CallerList list = read_callers(host);
        bool found = !list.entries.empty() && std::strcmp(list.entries[0].caller_userid, "Ghost") == 0;
        EXPECT_EQ(found, listed);
    }
}

// The clock moves to the next day between logon and hang-up, so the stamp left by the logon cannot
// satisfy the checks.
TEST(RecentCallers, HangupStampsThePreferenceRecord)
{
    TestHost host(host_options(2));
    host.set_clock(2027, 5, 6, 7, 8);
    int chan = on_line(host, "Ann");
    host.set_clock(2027, 5, 7, 1, 2);
    host.hangup(chan);
    user_prefs p;
    ASSERT_TRUE(read_prefs("Ann", p));
    EXPECT_EQ(p.last_date, packed_date(2027, 5, 7));
    EXPECT_EQ(p.last_time, packed_time(1, 2));
}

// With a maximum of 30 days and the clock at 31 March, the note of 1 March is exactly 30 days old
// and goes, that of 2 March is 29 and stays, and that of 1 February is 58 and goes.
TEST(DailyCleanup, ANoteExactlyTheMaximumAgeGoesAndADayYoungerStays)
{
    TestHost host(host_options(2, {{90, "30"}}));
    host.add_user("Ann");
    host.set_clock(2027, 3, 31, 0, 0, 5);
    store_note("Ann", "Ben", packed_date(2027, 3, 1), "thirty days old");
    store_note("Ann", "Ben", packed_date(2027, 3, 2), "twenty-nine days old");
    store_note("Ann", "Ben", packed_date(2027, 2, 1), "much older");
    host.midnight();
    EXPECT_EQ(notes_of("Ann"), 1);
    // A count of 1 does not tell which note survived, so its text is read too. The length is
    // checked first because the bytes are then viewed as a quick_note.
    RecordFile f("KARVENA.DAT", sizeof(quick_note));
    std::vector<uint8_t> rec = f.find("Ann");
    ASSERT_EQ(rec.size(), sizeof(quick_note));
    EXPECT_STREQ(reinterpret_cast<const quick_note *>(rec.data())->text, "twenty-nine days old");
}

// "Bo" is the start of "Bob" and "Bob" the start of "Bob2", so a match on part of the id would
// remove too much or too little. Bob's two notes are stored with one for Bo between them, and the
// note Bob sent to Bo stays, since notes belong to their receiver. All are dated the same day,
// which keeps the expiry by age out of the result.
TEST(AccountDeletion, RemovesTheUsersRecordsAndNoOneElses)
{
    TestHost host(host_options(2));
    TestAccount tagged;
    tagged.account_flags = ACF_TAGGED;
    host.add_user("Bob", tagged);
    host.add_user("Bob2");
    host.add_user("Bo");
    host.set_clock(2027, 4, 1, 12, 0);
    uint16_t fresh = packed_date(2027, 4, 1);
    store_prefs(prefs_record("Bob"));
    store_note("Bob", "Bo", fresh, "one");
    store_note("Bo", "Bob", fresh, "for Bo");
    store_note("Bob", "Bo", fresh, "two");
    store_note("Bob2", "Bo", fresh, "for Bob2");
    store_note("Bob2", "Bo", fresh, "for Bob2 again");
    host.midnight();
    EXPECT_EQ(notes_of("Bob"), 0);
    EXPECT_EQ(notes_of("Bob2"), 2);
    EXPECT_EQ(notes_of("Bo"), 1);
    user_prefs p;
    EXPECT_FALSE(read_prefs("Bob", p));
}

// The note file refuses the deletion: the account stays, tagged, with its
// records, and the next cleanup finishes the work.
TEST(AccountDeletion, AnAccountWhoseRecordsCannotBeRemovedStaysForTheNextCleanup)
{
    TestHost host(host_options(2));
    host.add_user("Bob", {.account_flags = ACF_TAGGED});
    host.set_clock(2027, 4, 1, 12, 0);
    store_note("Bob", "Bo", packed_date(2027, 4, 1), "one");
    sqlite3 *notes = host.database("KARVENA.DAT");
    // With query_only on, SQLite refuses writes on this connection but still reads, so the removal
    // fails while the note can be counted afterwards.
    ASSERT_EQ(sqlite3_exec(notes, "PRAGMA query_only = 1", nullptr, nullptr, nullptr), SQLITE_OK);
    host.midnight();
    account_rec rec{};
    // The account must outlast the failed removal and keep its tag, because the tag is what makes
    // the next cleanup try again.
    EXPECT_TRUE(karven::host::load_account("Bob", rec));
    EXPECT_TRUE(rec.account_flags & ACF_TAGGED);
    EXPECT_EQ(notes_of("Bob"), 1);
    // Once writing is allowed again, the second cleanup removes both the note and the account
    // without the test tagging Bob anew.
    ASSERT_EQ(sqlite3_exec(notes, "PRAGMA query_only = 0", nullptr, nullptr, nullptr), SQLITE_OK);
    host.midnight();
    EXPECT_FALSE(karven::host::load_account("Bob", rec));
    EXPECT_EQ(notes_of("Bob"), 0);
}

}  // namespace
