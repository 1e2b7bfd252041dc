// Record files through the module-facing C API, on real SQLite files in a
// fresh data folder.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "module_api/services.h"
#include "server/common/common.h"
#include "server/records/record_file.h"

namespace fs = std::filesystem;
using karven::host::StartupError;

namespace {

// The length given to dfaOpen for KARVENA.DAT. The tests of wrong lengths are built around it:
// note_len + 1 is the 253 bytes that must be refused, and their expected log lines spell out 252.
constexpr unsigned note_len = 252;
constexpr std::size_t tag_offset = 32;

// A 252-byte record: key text at 0, a tag number at 32 saying which one it is.
std::vector<char> note(const std::string &key, int tag)
{
    // Zero filling ends the key with a NUL and keeps the rest of the record predictable. A key has
    // to stay below 32 bytes, because the tag is copied over whatever stands at tag_offset.
    std::vector<char> r(note_len, 0);
    std::memcpy(r.data(), key.data(), key.size());
    std::memcpy(r.data() + tag_offset, &tag, sizeof tag);
    return r;
}

int tag_of(const std::vector<char> &r)
{
    int tag;
    std::memcpy(&tag, r.data() + tag_offset, sizeof tag);
    return tag;
}

// Routes spdlog's default logger into a string for one test.
class LogCapture {
public:
    // The old logger is taken before the new one is installed, so the destructor can put it back.
    // The sink keeps a reference to out_, so out_ has to live for as long as this logger is the
    // default.
    LogCapture() : previous_(spdlog::default_logger())
    {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_st>(out_);
        // Only the message text is written, without time or level, so tests can search for exact
        // wording.
        sink->set_pattern("%v");
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("records-test", sink));
    }
    // Runs before the members are destroyed, so later log calls do not reach the sink once out_ is
    // gone.
    ~LogCapture() { spdlog::set_default_logger(previous_); }
    std::string text() const { return out_.str(); }

private:
    std::ostringstream out_;
    std::shared_ptr<spdlog::logger> previous_;
};

// Gives each test an empty data folder of its own. Most tests then call open_with(), whose file
// stays selected, because the dfa calls take no file argument and act on the current selection. No
// test has to close its file, since TearDown does.
class RecordFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X's in place, which is why it gets the string's own writable
        // buffer and dir_ is set from that string afterwards.
        std::string pattern = (fs::temp_directory_path() / "karven-records-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        karven::host::set_data_dir(dir_);
    }
    void TearDown() override
    {
        // Closing comes first so that no database file is still open when its folder is removed.
        // It also clears files and selections that a test left behind.
        karven::host::dfa_close_all();
        fs::remove_all(dir_);
    }

    // Opens KARVENA.DAT, selects it and inserts one record per key; the tag
    // of each is its index, pos_[tag] its absolute position.
    void open_with(const std::vector<std::string> &keys)
    {
        file_ = dfaOpen("KARVENA.DAT", note_len, nullptr);
        dfaSetBlk(file_);
        for (const std::string &k : keys) insert(k);
    }
    void insert(const std::string &key)
    {
        // The next free index of pos_ becomes the tag. Tags therefore run on over later calls of
        // insert(), and pos_[tag] stays right for records added after open_with().
        int tag = static_cast<int>(pos_.size());
        ASSERT_TRUE(dfaInsert(note(key, tag).data()));
        // An insert makes the new record the current one, so dfaAbs() gives its position. 0 stands
        // for no current record and can never be a real position.
        pos_.push_back(dfaAbs());
        ASSERT_NE(pos_.back(), 0);
    }
    // Tags of every record in key order (walking with key-only next).
    std::vector<int> walk()
    {
        std::vector<int> tags;
        std::vector<char> r(note_len);
        // The key-only calls move the position and dfaGetAbsLock then reads the record found
        // there. Reading the record that is already current does not disturb the walk. The check
        // inside is an EXPECT because gtest's ASSERT needs a function that returns void.
        for (int ok = dfaQuery(nullptr, 0, DFA_Q_FIRST); ok; ok = dfaQueryNP(DFA_Q_NEXT)) {
            EXPECT_TRUE(dfaGetAbsLock(r.data(), dfaAbs(), 0, 0));
            tags.push_back(tag_of(r));
        }
        return tags;
    }

    fs::path dir_;
    dfa_file *file_ = nullptr;
    std::vector<long> pos_;
};

// ---- positioning and reading --------------------------------------------------

enum class Call { get, step, query, query_step };
// Steps of one case build on each other: each starts from the record the last successful step
// reached. A step with Call::step needs a key that is not null, since its first character is read
// as the flag.
struct Step {
    Call call;
    int op;
    const char *key;  // get/query; for step: "1" = stop at a key change
    int expect;       // tag of the record reached, -1 = the call fails
};
struct Case {
    const char *name;
    std::vector<Step> steps;
};

// Inserted in this order (tag = index); in key order they are
// alice(1) bob(0) Bob(2) BOB(4) carol(3) dave(5).
const std::vector<std::string> people = {"bob", "alice", "Bob", "carol", "BOB", "dave"};

// Worked example for the third case: "B" sorts before "bob", so greater-or-equal lands on tag 0,
// the first of the three equal keys. "bz" sorts after all three and lands on carol, tag 3. In the
// last case, previous from carol reaches BOB, tag 4, which shows that the key-only step crosses a
// key change without being asked to.
const std::vector<Case> cases = {
    {"duplicates in insertion order, stopping at the key change",
     {{Call::get, DFA_EQUAL, "BOB", 0},
      {Call::step, DFA_NEXT, "1", 2},
      {Call::step, DFA_NEXT, "1", 4},
      {Call::step, DFA_NEXT, "1", -1},
      {Call::step, DFA_NEXT, "0", 3}}},
    {"previous stops at the key change, then crosses it",
     {{Call::get, DFA_EQUAL, "bob", 0},
      {Call::step, DFA_NEXT, "1", 2},
      {Call::step, DFA_PREVIOUS, "1", 0},
      {Call::step, DFA_PREVIOUS, "1", -1},
      {Call::step, DFA_PREVIOUS, "0", 1},
      {Call::step, DFA_PREVIOUS, "0", -1}}},
    {"greater skips every duplicate; greater-or-equal includes the key",
     {{Call::get, DFA_GREATER, "bob", 3},
      {Call::get, DFA_GTE, "bob", 0},
      {Call::get, DFA_GTE, "B", 0},
      {Call::get, DFA_GTE, "bz", 3},
      {Call::get, DFA_GREATER, "dave", -1},
      {Call::get, DFA_GTE, "e", -1}}},
    {"keys compare ignoring case",
     {{Call::get, DFA_EQUAL, "ALICE", 1}, {Call::get, DFA_EQUAL, "Carol", 3}, {Call::get, DFA_EQUAL, "al", -1}}},
    {"first and last, and stepping off either end",
     {{Call::get, DFA_FIRST, nullptr, 1},
      {Call::step, DFA_PREVIOUS, "0", -1},
      {Call::get, DFA_LAST, nullptr, 5},
      {Call::step, DFA_NEXT, "0", -1},
      {Call::step, DFA_PREVIOUS, "0", 3}}},
    {"a failed read keeps the current record",
     {{Call::get, DFA_EQUAL, "carol", 3},
      {Call::get, DFA_EQUAL, "zed", -1},
      {Call::step, DFA_NEXT, "1", -1},
      {Call::step, DFA_NEXT, "0", 5}}},
    {"key-only forms position without reading",
     {{Call::query, DFA_Q_EQUAL, "BOB", 0},
      {Call::query_step, DFA_Q_NEXT, nullptr, 2},
      {Call::query, DFA_Q_GREATER, "bob", 3},
      {Call::query, DFA_Q_GTE, "c", 3},
      {Call::query_step, DFA_Q_PREVIOUS, nullptr, 4},
      {Call::query, DFA_Q_FIRST, nullptr, 1},
      {Call::query, DFA_Q_LAST, nullptr, 5},
      {Call::query, DFA_Q_EQUAL, "nobody", -1}}},
};

TEST_F(RecordFiles, PositioningAndReading)
{
    open_with(people);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts on alice, whatever the case before it left current. This also gives
        // `before` a real position even when a first step fails.
        ASSERT_TRUE(dfaQuery(nullptr, 0, DFA_Q_FIRST));
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step &s = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            const long before = dfaAbs();
            // The filler does not occur in any record, so a key-only call that wrote into the
            // buffer would show in the comparison below.
            std::vector<char> buf(note_len, '\x7f');
            int ok = 0;
            switch (s.call) {
            case Call::get:
                ok = dfaAcqLock(buf.data(), s.key, 0, s.op, 0);
                break;
            // With '1' the step fails when the neighbour has another key; with '0' it goes on
            // across the change.
            case Call::step:
                ok = dfaAcqNPLock(buf.data(), s.key[0] == '1', s.op, 0);
                break;
            case Call::query:
                ok = dfaQuery(s.key, 0, s.op);
                break;
            case Call::query_step:
                ok = dfaQueryNP(s.op);
                break;
            }
            if (s.expect < 0) {
                EXPECT_FALSE(ok);
                // A failed call must leave the position alone. The case with carol depends on it:
                // after the failed read of "zed", the step that may cross a key change still goes
                // from carol to dave.
                EXPECT_EQ(dfaAbs(), before);
                continue;
            }
            ASSERT_TRUE(ok);
            EXPECT_EQ(dfaAbs(), pos_[s.expect]);
            if (s.call == Call::get || s.call == Call::step) {
                EXPECT_EQ(tag_of(buf), s.expect);
                EXPECT_EQ(dfaLastLen(), note_len);
            } else {
                EXPECT_EQ(buf, std::vector<char>(note_len, '\x7f')) << "a key-only form wrote the buffer";
            }
        }
    }
}

TEST_F(RecordFiles, ReadsByPositionAfterOtherInserts)
{
    open_with({"mia", "mia"});
    // The tags go on from 2, so in key order the file is aaron(3), mia(0), mia(1), mia(2), MIA(4),
    // zed(5). Positions taken before these inserts have to find the same records after them.
    for (const char *k : {"mia", "aaron", "MIA", "zed"}) insert(k);
    std::vector<char> r(note_len);
    ASSERT_TRUE(dfaAcqAbsLock(r.data(), pos_[1], 0, 0));
    EXPECT_EQ(tag_of(r), 1);
    // A null buffer only positions: the next note of the same key follows.
    ASSERT_TRUE(dfaAcqAbsLock(nullptr, pos_[0], 0, 0));
    ASSERT_TRUE(dfaAcqNPLock(r.data(), 1, DFA_NEXT, 0));
    EXPECT_EQ(tag_of(r), 1);
    // No record has this position. The failure must keep tag 1 current, as the next line checks.
    EXPECT_FALSE(dfaAcqAbsLock(r.data(), 9999, 0, 0));
    EXPECT_EQ(dfaAbs(), pos_[1]);
}

TEST_F(RecordFiles, DeletionKeepsOthersPositionsAndTheWalkGoesOn)
{
    open_with({"amy", "bea", "amy", "cid", "AMY", "bea"});
    // The account-deletion walk: every record of one key, then stop at the next.
    ASSERT_TRUE(dfaQuery("amy", 0, DFA_Q_EQUAL));
    std::vector<char> r(note_len);
    int deleted = 0;
    // Key order is amy(0), amy(2), AMY(4), bea(1), bea(5), cid(3). Each delete leaves no current
    // record, so dfaAbs() is 0, yet dfaQueryNP still has to find the follower of the deleted one.
    // The loop leaves by the break at bea(1), after three deletes.
    do {
        ASSERT_TRUE(dfaGetAbsLock(r.data(), dfaAbs(), 0, 0));
        if (strcasecmp(r.data(), "amy") != 0) break;
        ASSERT_TRUE(dfaDelete());
        EXPECT_EQ(dfaAbs(), 0);
        ++deleted;
    } while (dfaQueryNP(DFA_Q_NEXT));
    EXPECT_EQ(deleted, 3);
    EXPECT_EQ(walk(), (std::vector<int>{1, 5, 3}));
    // Positions of the survivors did not move, and a deleted one is gone.
    ASSERT_TRUE(dfaAcqAbsLock(r.data(), pos_[5], 0, 0));
    EXPECT_EQ(tag_of(r), 5);
    EXPECT_FALSE(dfaAcqAbsLock(r.data(), pos_[0], 0, 0));

    // Deleting the last of a key: next within the key fails, previous finds
    // the one before it (the reader's delete).
    ASSERT_TRUE(dfaAcqAbsLock(nullptr, pos_[5], 0, 0));
    ASSERT_TRUE(dfaDelete());
    // After bea(5) comes cid, a different key, so the step fails. That failure must not lose the
    // place of the deleted record, because the step back to bea(1) starts from it.
    EXPECT_FALSE(dfaAcqNPLock(r.data(), 1, DFA_NEXT, 0));
    ASSERT_TRUE(dfaAcqNPLock(r.data(), 1, DFA_PREVIOUS, 0));
    EXPECT_EQ(tag_of(r), 1);
    // A delete without a current record fails and removes nothing.
    ASSERT_TRUE(dfaDelete());
    EXPECT_FALSE(dfaDelete());
    EXPECT_EQ(walk(), (std::vector<int>{3}));
}

TEST_F(RecordFiles, DeletingEveryRecordOfAWalk)
{
    open_with({"d", "b", "c", "a", "b"});
    // The same walk without a stop at a key change, with "b" in it twice. The null buffer makes
    // dfaGetAbsLock position only, which is enough for dfaDelete to have a current record.
    for (int ok = dfaQuery(nullptr, 0, DFA_Q_FIRST); ok; ok = dfaQueryNP(DFA_Q_NEXT)) {
        ASSERT_TRUE(dfaGetAbsLock(nullptr, dfaAbs(), 0, 0));
        ASSERT_TRUE(dfaDelete());
    }
    EXPECT_FALSE(dfaQuery(nullptr, 0, DFA_Q_FIRST));
}

TEST_F(RecordFiles, UpdateRewritesTheCurrentRecordAndItsKey)
{
    open_with({"ann", "ben"});
    std::vector<char> r(note_len);
    ASSERT_TRUE(dfaAcqLock(r.data(), "ann", 0, DFA_EQUAL, 0));
    std::vector<char> changed = note("zoe", 7);
    // The update writes the whole record, so the key text in it changes the index entry as well.
    // The position stays, and anyone holding it still reaches the same record: "ann" is no longer
    // found, while "ZOE" leads to pos_[0].
    ASSERT_TRUE(dfaUpdate(changed.data()));
    EXPECT_EQ(dfaAbs(), pos_[0]);
    EXPECT_FALSE(dfaQuery("ann", 0, DFA_Q_EQUAL));
    ASSERT_TRUE(dfaAcqLock(r.data(), "ZOE", 0, DFA_EQUAL, 0));
    EXPECT_EQ(tag_of(r), 7);
    EXPECT_EQ(dfaAbs(), pos_[0]);
    // In key order it now comes after ben.
    ASSERT_TRUE(dfaAcqNPLock(r.data(), 0, DFA_PREVIOUS, 0));
    EXPECT_EQ(tag_of(r), 1);
}

TEST_F(RecordFiles, RecordsSurviveReopening)
{
    open_with({"kim", "lou"});
    dfaClose(file_);
    // The old handle is finished after dfaClose, and closing also took the file out of the
    // selection. Both file_ and the selection therefore have to be set anew.
    file_ = dfaOpen("KARVENA.DAT", note_len, nullptr);
    dfaSetBlk(file_);
    std::vector<char> r(note_len);
    ASSERT_TRUE(dfaAcqLock(r.data(), "lou", 0, DFA_EQUAL, 0));
    EXPECT_EQ(tag_of(r), 1);
    EXPECT_EQ(dfaAbs(), pos_[1]);
    // Positions are never reused, even for the newest record after a delete.
    ASSERT_TRUE(dfaDelete());
    // The deleted record had the highest position in the file, the case where a simple "highest
    // plus one" would hand out the same number again. A saved position would then lead to a
    // different record.
    insert("lou");
    EXPECT_GT(pos_.back(), pos_[1]);
}

TEST_F(RecordFiles, VariableLengthRecords)
{
    // Here 3076 is the upper limit for a record. dfaInsertV stores the length it is given, while
    // dfaInsert takes the full record length.
    dfa_file *f = dfaOpen("KARVEN2.DAT", 3076, nullptr);
    dfaSetBlk(f);
    std::vector<char> old(464, 1), ol2(232, 2), ol3(3076, 3);
    std::strcpy(old.data(), "old");
    std::strcpy(ol2.data(), "ol2");
    std::strcpy(ol3.data(), "ol3");
    ASSERT_TRUE(dfaInsertV(old.data(), 464));
    ASSERT_TRUE(dfaInsertV(ol2.data(), 232));
    ASSERT_TRUE(dfaInsert(ol3.data()));

    // A 232-byte record read into a 232-byte buffer: nothing past it is written.
    std::vector<char> buf(232 + 16, 'G');
    ASSERT_TRUE(dfaAcqLock(buf.data(), "ol2", 0, DFA_EQUAL, 0));
    EXPECT_EQ(dfaLastLen(), 232u);
    EXPECT_TRUE(std::equal(ol2.begin(), ol2.end(), buf.begin()));
    EXPECT_EQ(std::string(buf.begin() + 232, buf.end()), std::string(16, 'G'));

    std::vector<char> big(3076);
    ASSERT_TRUE(dfaGetLock(big.data(), "ol3", 0, DFA_EQUAL, 0));
    EXPECT_EQ(dfaLastLen(), 3076u);
    EXPECT_EQ(big, ol3);
    // Rewritten shorter, it reads back at its new length.
    ASSERT_TRUE(dfaUpdateV(ol3.data(), 100));
    ASSERT_TRUE(dfaGetLock(big.data(), "ol3", 0, DFA_EQUAL, 0));
    EXPECT_EQ(dfaLastLen(), 100u);
    // A key-only positioning reads nothing and leaves the last length alone.
    ASSERT_TRUE(dfaQuery("old", 0, DFA_Q_EQUAL));
    EXPECT_EQ(dfaLastLen(), 100u);
}

TEST_F(RecordFiles, KeyIsCutAtTheRecordLength)
{
    dfa_file *f = dfaOpen("SHORT.DAT", 4, nullptr);
    dfaSetBlk(f);
    const char bytes[] = "abcdefg";  // no NUL within the 4 bytes of the record
    ASSERT_TRUE(dfaInsert(bytes));
    std::vector<char> r(4);
    // The stored key is "abcd", the four bytes that fit. The search text is not cut in the same
    // way, so the longer word finds nothing.
    EXPECT_FALSE(dfaQuery("abcdefg", 0, DFA_Q_EQUAL));
    ASSERT_TRUE(dfaAcqLock(r.data(), "ABCD", 0, DFA_EQUAL, 0));
    EXPECT_EQ(std::string(r.data(), 4), "abcd");
}

// ---- selection ------------------------------------------------------------------

TEST_F(RecordFiles, SelectionIsAStack)
{
    open_with({"a1"});
    dfa_file *b = dfaOpen("KARVENB.DAT", 1000, nullptr);
    dfaSetBlk(b);
    // The newest selection is in force, and that file is still empty. After dfaRstBlk the same
    // query goes to KARVENA.DAT again and succeeds.
    EXPECT_FALSE(dfaQuery("a1", 0, DFA_Q_EQUAL));
    std::vector<char> pref(1000, 0);
    std::strcpy(pref.data(), "b1");
    ASSERT_TRUE(dfaInsert(pref.data()));
    dfaRstBlk();
    EXPECT_TRUE(dfaQuery("a1", 0, DFA_Q_EQUAL));
    EXPECT_FALSE(dfaQuery("b1", 0, DFA_Q_EQUAL));

    // Closing a selected file drops it from the stack.
    dfaSetBlk(b);
    // Selected twice on purpose: closing must remove both entries, so that KARVENA.DAT below them
    // is what the last query uses.
    dfaSetBlk(b);
    dfaClose(b);
    EXPECT_TRUE(dfaQuery("a1", 0, DFA_Q_EQUAL));
}

TEST_F(RecordFiles, CallsWithNothingSelectedFail)
{
    // SetUp opens no file, so the selection is empty here. Each call has to report failure and log
    // a line naming itself, and resetting an empty stack or selecting null must be harmless too.
    LogCapture log;
    std::vector<char> r = note("x", 0);
    EXPECT_FALSE(dfaAcqLock(r.data(), "x", 0, DFA_EQUAL, 0));
    EXPECT_FALSE(dfaAcqNPLock(r.data(), 1, DFA_NEXT, 0));
    EXPECT_FALSE(dfaInsert(r.data()));
    EXPECT_FALSE(dfaDelete());
    EXPECT_EQ(dfaAbs(), 0);
    dfaRstBlk();
    dfaSetBlk(nullptr);
    EXPECT_NE(log.text().find("dfaAcqLock: no record file selected"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("dfaRstBlk: no previous record file selection"), std::string::npos);
    EXPECT_NE(log.text().find("dfaSetBlk: not an open record file"), std::string::npos);
}

// ---- bad input -------------------------------------------------------------------

TEST_F(RecordFiles, WrongLengthsAreRefusedAndStoreNothing)
{
    open_with({});
    LogCapture log;
    // One byte longer than a record, so that the length of 253 passed below still describes memory
    // that exists.
    std::vector<char> r(note_len + 1, 0);
    std::strcpy(r.data(), "eve");
    EXPECT_FALSE(dfaInsertV(r.data(), 0));
    EXPECT_FALSE(dfaInsertV(r.data(), note_len + 1));
    EXPECT_FALSE(dfaQuery(nullptr, 0, DFA_Q_FIRST));
    // Shorter than the record length is allowed. The refused update after it must leave this
    // record as it was, which the final length of 10 confirms.
    ASSERT_TRUE(dfaInsertV(r.data(), 10));
    EXPECT_FALSE(dfaUpdateV(r.data(), note_len + 1));
    EXPECT_NE(log.text().find("KARVENA.DAT: record of 0 bytes, expected 1 to 252"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("KARVENA.DAT: record of 253 bytes, expected 1 to 252"), std::string::npos);
    std::vector<char> back(note_len);
    ASSERT_TRUE(dfaAcqLock(back.data(), "eve", 0, DFA_EQUAL, 0));
    EXPECT_EQ(dfaLastLen(), 10u);
}

TEST_F(RecordFiles, UnknownKeysAndOperationsFail)
{
    open_with({"a"});
    LogCapture log;
    std::vector<char> r(note_len);
    // The record "a" exists and is found by key 0, so each failure here comes from the one bad
    // argument: a key number of 1 or 2, an unknown operation, a missing key text, or an operation
    // that is no step.
    EXPECT_FALSE(dfaAcqLock(r.data(), "a", 1, DFA_EQUAL, 0));
    EXPECT_FALSE(dfaAcqLock(r.data(), "a", 0, 4, 0));
    EXPECT_FALSE(dfaAcqLock(r.data(), nullptr, 0, DFA_EQUAL, 0));
    EXPECT_FALSE(dfaAcqNPLock(r.data(), 0, DFA_EQUAL, 0));
    EXPECT_FALSE(dfaAcqAbsLock(r.data(), pos_[0], 2, 0));
    EXPECT_NE(log.text().find("KARVENA.DAT: dfaAcqLock with key 1"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("unknown operation 4"), std::string::npos);
}

// A stored row longer than the file's records (written around the API) is
// refused on reading instead of overrunning the reader's buffer.
TEST_F(RecordFiles, OverlongStoredRecordIsRefused)
{
    // Opening the file creates its table, which the second connection below writes to directly.
    // That row never passes the length check of dfaInsertV.
    open_with({});
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "KARVENA.DAT").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "INSERT INTO records(key, data) VALUES ('x', zeroblob(300))", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    LogCapture log;
    // The 316 bytes would hold even the 300-byte row, so a read that wrongly copied it would fail
    // the check on r[0] and not damage memory.
    std::vector<char> r(note_len + 64, 'G');
    EXPECT_FALSE(dfaAcqLock(r.data(), "x", 0, DFA_EQUAL, 0));
    EXPECT_EQ(r[0], 'G');
    EXPECT_NE(log.text().find("has 300 bytes, expected 1 to 252"), std::string::npos) << log.text();
}

// Turns the outcome into text, so one comparison covers both a wrong message and an open that
// unexpectedly succeeded. Only StartupError is caught; another exception fails the test.
std::string open_error(const char *name, unsigned reclen)
{
    try {
        dfaOpen(name, reclen, nullptr);
    } catch (const StartupError &e) {
        return e.what();
    }
    return "(opened)";
}

TEST_F(RecordFiles, OpenFailuresGiveOneLineNamingThePath)
{
    const std::string a = (dir_ / "KARVENA.DAT").string();
    open_with({});
    dfaClose(file_);
    // The record length is kept with the file from its creation at 252, so a later open with
    // another length can be recognised even though the file holds no records.
    EXPECT_EQ(open_error("KARVENA.DAT", 1000),
              a + ": opened with record length 1000, but its records are 252 bytes long");

    // The stream is a temporary that closes at the end of this statement, so the bytes are on file
    // before the open tries to read them.
    std::ofstream(dir_ / "JUNK.DAT") << std::string(4096, 'j');
    EXPECT_EQ(open_error("JUNK.DAT", 10), (dir_ / "JUNK.DAT").string() + ": file is not a database");

    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "OTHER.DAT").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(open_error("OTHER.DAT", 10),
              (dir_ / "OTHER.DAT").string() + ": a database that is not a record file of this host");

    // This folder is never created, and SQLite makes a missing file but not a missing folder. dir_
    // itself is unchanged, so TearDown still removes the right one.
    karven::host::set_data_dir(dir_ / "missing");
    std::string missing = open_error("KARVENA.DAT", note_len);
    // rfind from position 0 is a test for a prefix: the path and SQLite's message must come first,
    // and text after them is allowed.
    EXPECT_EQ(missing.rfind((dir_ / "missing" / "KARVENA.DAT").string() + ": unable to open database file", 0), 0u)
        << missing;
    EXPECT_EQ(missing.find('\n'), std::string::npos);
}

// ---- a table inside a database the caller owns ---------------------------------

TEST_F(RecordFiles, TableInsideAnExistingDatabase)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "host.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE settings(x)", nullptr, nullptr, nullptr), SQLITE_OK);
    dfa_file *acc = karven::host::dfa_open_in(db, "account_file", sizeof(account_rec));
    dfaSetBlk(acc);
    account_rec a{};
    std::strcpy(a.user_id, "Sysop");
    a.credits = 42;
    ASSERT_TRUE(dfaInsert(&a));
    account_rec back{};
    ASSERT_TRUE(dfaAcqLock(&back, "SYSOP", 0, DFA_EQUAL, 0));
    EXPECT_EQ(back.credits, 42);
    // Closes the record file only. The connection belongs to the caller and is used again right
    // below.
    dfaClose(acc);

    // The table keeps its record length; other tables are never taken over.
    for (const auto &[table, reclen] :
         std::map<std::string, unsigned>{{"account_file", 128}, {"settings", 10}, {"bad name", 10}, {"dfa_meta", 10}}) {
        SCOPED_TRACE(table);
        // All four must throw: a length other than the stored one, a table that is no record file,
        // a name with a space, and dfa_meta.
        EXPECT_THROW(karven::host::dfa_open_in(db, table.c_str(), reclen), StartupError);
    }
    accbb = karven::host::dfa_open_in(db, "account_file", sizeof(account_rec));
    dfaSetBlk(accbb);
    EXPECT_TRUE(dfaQuery("sysop", 0, DFA_Q_EQUAL));
    // Has to clear the global accbb too, so that it does not point at a closed file, and must
    // leave db open for its owner. sqlite3_close would answer SQLITE_BUSY if a prepared statement
    // were left over.
    karven::host::dfa_close_all();
    EXPECT_EQ(accbb, nullptr);
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK);  // every statement of ours is finalized
}

}  // namespace
