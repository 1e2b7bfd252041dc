// Quick notes through the in-process test host with tagged messages:
// sending from a prompt (user ids with blanks), the box limits, the arrival
// notice, and the reader with its reply entry.
#include <gtest/gtest.h>

#include <string>

#include "module_api/records.h"
#include "tests/module/core_support.h"

using namespace core_test;

namespace {

// The heading the reader shows for one note.
std::string shown(int number, const std::string &sender)
{
    // Left open after the sender because the heading has further arguments. The last bar still
    // ends the name, so Ann does not match a longer id that begins the same way.
    return "<234|" + std::to_string(number) + "|" + sender + "|";
}

// The members are initialised in the order they are declared, so the host has to stay above the
// two users who log on to it. Each test starts with both boxes empty.
class Notes : public ::testing::Test {
protected:
    TestHost host{host_options(6)};
    int ann = on_line(host, "Ann");
    int bob = on_line(host, "Bob");
};

TEST_F(Notes, SentFromAPromptAnnouncedAndRead)
{
    // The id is matched without regard to case, and the answer shows it as the account spells it.
    host.type(ann, "=bob hello there");
    EXPECT_TRUE(has(host.take(ann), "<245|Bob>"));
    EXPECT_TRUE(has(host.take(bob), "<247|Ann>"));

    host.type(bob, "=QN");
    std::string got = host.take(bob);
    EXPECT_TRUE(has(got, shown(1, "Ann")));
    EXPECT_TRUE(has(got, "<235|hello there>"));
    EXPECT_TRUE(has(got, "<236>"));
}

TEST_F(Notes, TextOf180IsKeptWholeAnd181IsCut)
{
    // The two notes use different letters so that they cannot be confused. The c is character 181:
    // the expected text closes its tag right after 180 b's, so a c that was kept would fail the
    // test.
    std::string t180(180, 'a'), t181 = std::string(180, 'b') + "c";
    host.type(ann, "=bob " + t180);
    host.type(ann, "=bob " + t181);
    host.type(bob, "=QN");
    EXPECT_TRUE(has(host.take(bob), "<235|" + t180 + ">"));
    host.type(bob, "N");
    EXPECT_TRUE(has(host.take(bob), "<235|" + std::string(180, 'b') + ">"));
}

TEST_F(Notes, LinesThatAreNoNote)
{
    // "zzz" and "bo" are both not user ids. The first is answered because no id begins with it;
    // the second begins Bob's id and is passed on to the host without being completed.
    struct {
        const char *line;
        const char *answer;  // nullptr: the line goes on to the host
    } cases[] = {
        {"=bob", "<246>"},                                 // a user id without a text
        {"=nobodyatall", nullptr},                         // one word, no user id
        {"=zzz hello", "<244>"},                           // no id begins with it
        {"=abcdefghijklmnopqrstuvwxyz01234 hi", "<243>"},  // 31 characters
        {"=bo hello", nullptr},                            // a partial id is not completed
    };
    for (auto &c : cases) {
        host.type(ann, c.line);
        std::string got = host.take(ann);
        if (c.answer)
            EXPECT_TRUE(has(got, c.answer)) << c.line << ": " << got;
        else
            EXPECT_FALSE(has(got, "<24")) << c.line << ": " << got;
    }
    // Checked once after all the cases: none of them may have sent Bob a note or a notice.
    EXPECT_EQ(host.take(bob), "");
}

TEST(NoteIds, BlanksInUserIdsAreReachedWordByWord)
{
    TestHost host(host_options(5));
    int ann = on_line(host, "Ann");
    int smith = on_line(host, "John Smith");
    int john = on_line(host, "John");

    // John and John Smith both fit the start of this line. The longer id wins, and only the words
    // after it become the text, "how are you".
    host.type(ann, "=john smith how are you");
    EXPECT_TRUE(has(host.take(ann), "<245|John Smith>"));
    EXPECT_TRUE(has(host.take(smith), "<247|Ann>"));
    EXPECT_EQ(host.take(john), "");

    host.type(ann, "=john hi");
    EXPECT_TRUE(has(host.take(ann), "<245|John>"));
    EXPECT_TRUE(has(host.take(john), "<247|Ann>"));

    host.type(smith, "=QN");
    EXPECT_TRUE(has(host.take(smith), "<235|how are you>"));

    // The whole line is used up by the id John Smith, so the text is missing. It is not taken as
    // the note "smith" to John.
    host.type(ann, "=john smith");
    EXPECT_TRUE(has(host.take(ann), "<246>"));
}

TEST(NoteBox, CapacityAndNumbering)
{
    // With option 89 at 2 the box takes two notes and the third is refused.
    TestHost host(host_options(3, {{89, "2"}}));
    int ann = on_line(host, "Ann");
    int bob = on_line(host, "Bob");
    host.type(ann, "=bob one");
    host.type(ann, "=bob two");
    host.take(ann);
    host.type(ann, "=bob three");
    EXPECT_TRUE(has(host.take(ann), "<252>"));

    // Delete the first; the next note is numbered after the count, so a
    // second note numbered 2 appears.
    host.type(bob, "=QN");
    host.type(bob, "D");
    host.take(bob);
    // Sent while Bob is in the reader. One note is left, so the new one becomes 1 + 1 = 2, the
    // number that "two" already has.
    host.type(ann, "=bob four");
    EXPECT_TRUE(has(host.take(ann), "<245|Bob>"));
    host.take(bob);
    // Bob stands on "two" and has to reach "four" although both are numbered 2, so the reader
    // cannot tell notes apart by number. The text in the check shows which of them came.
    host.type(bob, "N");
    std::string got = host.take(bob);
    EXPECT_TRUE(has(got, shown(2, "Ann")) && has(got, "<235|four>")) << got;
}

TEST_F(Notes, RefusedWhenTheRecipientSaysSo)
{
    host.type(bob, "=QT");
    host.take(bob);
    host.type(ann, "=bob hi");
    EXPECT_TRUE(has(host.take(ann), "<249>"));
    // 241 is the answer for an empty box: the refused note was not stored either.
    host.type(bob, "=QN");
    EXPECT_TRUE(has(host.take(bob), "<241>"));
}

TEST(NoteKey, RecipientWithoutTheNoteKeyIsRefused)
{
    TestHost host(host_options(3));
    host.add_class("Guests");  // holds no keys at all
    int ann = on_line(host, "Ann");
    int guest = on_line(host, "Guest", {.class_name = "Guests"});
    host.type(ann, "=guest hello");
    // The same answer as for a recipient who has turned notes off, so the sender does not learn
    // which it was.
    EXPECT_TRUE(has(host.take(ann), "<249>"));
    EXPECT_FALSE(has(host.take(guest), "<247|"));
}

TEST_F(Notes, BusyRecipientIsToldInvisibleSenderIsNot)
{
    host.type(bob, "=B");
    host.take(bob);
    host.type(ann, "=bob while busy");
    EXPECT_TRUE(has(host.take(bob), "<247|Ann>"));

    host.add_user("Boss", {.keys = {"SYSOP"}});
    int boss = host.logon("Boss");
    host.type(boss, "=IV");
    host.take(boss);
    // Bob is still busy, but the step before showed that this does not hold a notice back. Its
    // absence now comes from the sender being invisible, while the note itself is confirmed to
    // Boss.
    host.type(boss, "=bob quietly");
    EXPECT_TRUE(has(host.take(boss), "<245|Bob>"));
    EXPECT_FALSE(has(host.take(bob), "<247|"));
}

TEST_F(Notes, ReaderStepsAndStopsAtBothEnds)
{
    host.type(ann, "=bob first");
    host.type(ann, "=bob second");
    // Drops the arrival notices, so that the next take() holds only the reader's output.
    host.take(bob);
    host.type(bob, "=QN");
    EXPECT_TRUE(has(host.take(bob), "<235|first>"));
    // At either end the same note again, with a word why.
    host.type(bob, "P");
    std::string got = host.take(bob);
    EXPECT_TRUE(has(got, "<535><234|1|Ann|")) << got;
    EXPECT_TRUE(has(got, "<235|first>")) << got;
    host.type(bob, "n");
    got = host.take(bob);
    EXPECT_TRUE(has(got, "<235|second>")) << got;
    // Going from the first note to the second is an ordinary step; 534 comes only when N is typed
    // at the last note.
    EXPECT_FALSE(has(got, "<534>")) << got;
    host.type(bob, "N");
    got = host.take(bob);
    EXPECT_TRUE(has(got, "<534><234|2|Ann|")) << got;
    EXPECT_TRUE(has(got, "<235|second>")) << got;
    // An empty line shows the current note again and does not move.
    host.type(bob, "");
    EXPECT_TRUE(has(host.take(bob), "<235|second>"));
    host.type(bob, "what");
    EXPECT_TRUE(has(host.take(bob), "<237>"));
    host.type(bob, "x");
    host.take(bob);
    // After x the reader is closed and N goes to the host, so no tag from 230 to 239 may appear.
    host.type(bob, "N");
    EXPECT_FALSE(has(host.take(bob), "<23"));
}

TEST_F(Notes, DeletingTheLastNoteLeavesTheReader)
{
    host.type(ann, "=bob first");
    host.type(ann, "=bob second");
    host.take(bob);
    host.type(bob, "=QN");
    // Steps to the second note first, because deleting the last one is the case where the reader
    // has to go backwards.
    host.type(bob, "N");
    host.take(bob);
    host.type(bob, "D");  // the last one: the previous is shown
    std::string got = host.take(bob);
    EXPECT_TRUE(has(got, "<536><234|1|Ann|")) << got;
    EXPECT_TRUE(has(got, "<235|first>")) << got;
    host.type(bob, "D");  // the box is empty now
    got = host.take(bob);
    EXPECT_TRUE(has(got, "<536><537>")) << got;
    host.type(bob, "N");
    EXPECT_FALSE(has(host.take(bob), "<23"));
    host.type(bob, "=QN");
    EXPECT_TRUE(has(host.take(bob), "<241>"));
}

TEST_F(Notes, ReplyReplacesTheAnsweredNote)
{
    host.type(ann, "=bob lunch?");
    host.take(bob);
    host.type(bob, "=QN");
    host.type(bob, "R");
    EXPECT_TRUE(has(host.take(bob), "<242>"));
    // Drops the confirmation of Ann's own note, leaving only the notice of Bob's reply for the
    // check below.
    host.take(ann);
    host.type(bob, "yes, at noon");
    std::string got = host.take(bob);
    EXPECT_TRUE(has(got, "<245|Ann>")) << got;
    // The answered note was the only one, so replying empties the box.
    EXPECT_TRUE(has(got, "<537>")) << "the reader says why it ends: " << got;
    EXPECT_TRUE(has(host.take(ann), "<247|Bob>"));
    // Bob's box is empty: he is out of the reader.
    host.type(bob, "N");
    EXPECT_FALSE(has(host.take(bob), "<23"));
    host.type(bob, "=QN");
    EXPECT_TRUE(has(host.take(bob), "<241>"));
    host.type(ann, "=QN");
    EXPECT_TRUE(has(host.take(ann), "<235|yes, at noon>"));
}

TEST_F(Notes, ReplyCancelledWithXStillLosesTheAnsweredNote)
{
    host.type(ann, "=bob lunch?");
    host.type(bob, "=QN");
    host.type(bob, "R");
    // Cancels the reply after R has opened the entry. The answered note is lost all the same, and
    // Ann's empty box shows that the x was not sent as a text.
    host.type(bob, "x");
    host.take(bob);
    host.take(ann);
    host.type(bob, "=QN");
    EXPECT_TRUE(has(host.take(bob), "<241>"));
    host.type(ann, "=QN");
    EXPECT_TRUE(has(host.take(ann), "<241>"));
}

TEST_F(Notes, ReplyToARefusingSenderLeavesTheReader)
{
    host.type(ann, "=bob lunch?");
    // Ann turns notes off only after sending hers, so Bob has a note whose sender cannot be
    // answered.
    host.type(ann, "=QT");
    host.take(ann);
    host.type(bob, "=QN");
    host.take(bob);
    // Refused at once, without the 242 prompt. This happens before the answered note is given up,
    // so Bob finds it again below.
    host.type(bob, "R");
    EXPECT_TRUE(has(host.take(bob), "<249>"));
    host.type(bob, "N");
    EXPECT_FALSE(has(host.take(bob), "<23"));
    host.type(bob, "=QN");
    EXPECT_TRUE(has(host.take(bob), "<235|lunch?>"));
}

TEST(NoteReply, SenderWithoutPreferencesKeepsTheAnsweredNote)
{
    TestHost host(host_options(3));
    host.add_user("Carol");  // never on line: no preference record
    int bob = on_line(host, "Bob");
    // Put straight into Bob's box, since Carol cannot send it herself without logging on, which
    // would give her the record this test needs to be missing.
    store_note("Bob", "Carol", packed_date(2027, 1, 3), "remember me");

    host.type(bob, "=QN");
    EXPECT_TRUE(has(host.take(bob), "<235|remember me>"));
    host.type(bob, "R");
    EXPECT_TRUE(has(host.take(bob), "<242>"));
    host.type(bob, "goodbye");
    std::string got = host.take(bob);
    EXPECT_TRUE(has(got, "<245|Carol>")) << got;
    // Back in the reader, on the note that was answered.
    EXPECT_TRUE(has(got, "<235|remember me>")) << got;
    // The reply did reach Carol, yet Bob keeps the note, unlike a reply to a sender who has
    // preferences.
    EXPECT_EQ(notes_of("Bob"), 1);
    EXPECT_EQ(notes_of("Carol"), 1);
}

TEST(NoteReader, RefusedInsideAModuleWhenTopLevelOnly)
{
    TestHost host(host_options(3, {{136, "yes"}}));
    int ann = on_line(host, "Ann");
    int bob = on_line(host, "Bob");
    host.type(ann, "=bob hi");
    // Accepted, because Bob is still at the top level; this is what takes him into the module.
    host.type(bob, "=QN");
    host.take(bob);
    // In the reader Bob is inside the module.
    host.type(bob, "=QN");
    EXPECT_TRUE(has(host.take(bob), "<401>"));
}

}  // namespace
