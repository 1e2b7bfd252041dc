// The client agent's requests through the in-process test host's graphical
// channels, with tagged messages: preferences, quick notes, credits and the
// password, the key scan, the information lists and the sysop requests,
// each against what the terminal user and the records see.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/preferences.h"
#include "core/quick_note.h"
#include "core/startup.h"
#include "server/accounts/account_service.h"
#include "server/engine/engine.h"
#include "server/tools/snapshot.h"
#include "tests/module/core_support.h"
#include "tests/module/transfer_refusals.h"

using namespace core_test;
using nlohmann::json;

namespace {

// The byte that parts the arguments of one request, such as an operation and a record position for
// the notes, or a prefix and the last id for the account list.
constexpr char sep = '\x01';

// Ann at a terminal, Bob on a graphical client.
struct Desk {
    // Declared first because members are initialised in this order, and the initialiser of ann
    // already logs her on through host.
    TestHost host;
    int ann;
    int bob;
    explicit Desk(std::map<int, std::string> options = {}, TestAccount bob_spec = {})
        : host(host_options(6, std::move(options))), ann(on_line(host, "Ann"))
    {
        host.add_user("Bob", bob_spec);
        bob = host.client_logon("Bob");
        // Whatever Bob's logon left waiting for him or for Ann is drained here and in the next
        // line, so a test sees what its own steps caused.
        host.client_frames(bob);
        host.take(ann);
    }
    json read(const std::string &name, const std::string &target = "", const std::string &args = "")
    {
        return kept(host.client_request(bob, {{"op", "read"}, {"name", name}, {"target", target}, {"args", args}}));
    }
    json write(const std::string &name, json payload, const std::string &target = "")
    {
        return kept(
            host.client_request(bob, {{"op", "write"}, {"name", name}, {"target", target}, {"payload", payload}}));
    }
    json kept(json answer)
    {
        answers.push_back(answer);
        return answer;
    }
    std::vector<json> answers;  // every answer Bob got
    // The text of a reply ("" for a refusal).
    std::string text(const json &answer) const
    {
        // A refusal carries a reason and no text, so the type is looked at before data is touched.
        // text_of below skips this check and suits answers known to be replies, since value()
        // throws on anything but an object.
        if (answer.value("type", "") != "reply" || !answer["data"].is_object()) return "";
        return answer["data"].value("text", "");
    }
};

std::string text_of(const json &answer)
{
    return answer["data"].value("text", "");
}

// ---- preferences -----------------------------------------------------------------------

// A preference record as a client writes it, from the record's flag bits.
json pref_payload(int flags, int channel, const std::string &handle, const std::string &message)
{
    // Each flag bit becomes one named boolean: 0x0002 | 0x0008 gives refuse_pages and
    // notify_logoff true and the other four false. The same object serves as payload and as the
    // expected result of a read, so the names here must agree with the record in both directions.
    return {{"busy", (flags & 0x0001) != 0},
            {"refuse_pages", (flags & 0x0002) != 0},
            {"accept_notes", (flags & 0x0004) != 0},
            {"notify_logoff", (flags & 0x0008) != 0},
            {"notify_logon", (flags & 0x0010) != 0},
            {"invisible", (flags & 0x0020) != 0},
            {"channel", channel},
            {"handle", handle},
            {"logon_message", message}};
}

// The test follows one written record to the places where it has an effect: the client's next
// read, the terminal user's note, the stored preferences and the notices of the running session.
TEST(PrefRequests, WrittenPreferencesReadBackAndRuleTheTerminalToo)
{
    Desk d;
    // Notes and both notices on.
    EXPECT_EQ(d.read("sau:rpref")["data"]["object"], pref_payload(0x0004 | 0x0008 | 0x0010, 1, "", ""));
    json a = d.write("sau:wpref", pref_payload(0x0002 | 0x0008, 7, "Bobby", "hello all"));
    EXPECT_EQ(a["status"], 1);
    EXPECT_EQ(text_of(a), "Information updated");
    EXPECT_EQ(d.read("sau:rpref")["data"]["object"], pref_payload(0x0002 | 0x0008, 7, "Bobby", "hello all"));
    // The stored channel only: the client moves with "sau:cch".
    EXPECT_EQ(d.read("sau:gch")["data"]["object"]["channel"], 1);
    // Notes off: the terminal user's note is refused.
    d.host.type(d.ann, "=Bob are you there");
    // The host runs with tagged messages: a text arrives as its number and arguments in angle
    // brackets, so "<249>" is the refusal of the note whatever its wording is.
    EXPECT_TRUE(has(d.host.take(d.ann), "<249>"));
    user_prefs stored{};
    ASSERT_TRUE(read_prefs("Bob", stored));
    EXPECT_EQ(stored.notify_logon, 0);
    EXPECT_EQ(stored.notify_logoff, 1);
    // And in the session: Cid's logon is not announced to Bob, his logoff is.
    d.host.client_frames(d.bob);
    d.host.add_user("Cid");
    const int cid = d.host.logon("Cid");
    d.host.hangup(cid);
    std::vector<json> notices;
    // Bob's frames can also hold other packets, such as those of presence, so the header picks out
    // the notices. One is left, number 233 with Cid's name, as the logon notice is switched off.
    for (const json &f : d.host.client_frames(d.bob))
        if (f.value("type", "") == "packet" && f.value("header", "") == "sau=Bob;:not") notices.push_back(f);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(has(notices[0]["data"].dump(), "<233|Cid"));
}

TEST(PrefRequests, AFieldChangesOnlyWithTheKeyOfItsCommand)
{
    // Option 26 names the key of UH, option 6 that of B: nobody holds them.
    Desk d({{26, "NOSUCHKEY"}, {6, "NOSUCHKEY"}});
    // The status is 1 although part of the record is not carried out: a field whose key Bob lacks
    // is passed over, and the rest of the payload takes effect.
    EXPECT_EQ(d.write("sau:wpref", pref_payload(0x0001 | 0x0004, 1, "Bobby", ""))["status"], 1);
    json after = d.read("sau:rpref")["data"]["object"];
    // Busy refused; notices off (key 25 held); no handle.
    EXPECT_EQ(after["busy"], false);
    EXPECT_EQ(after["accept_notes"], true);
    EXPECT_EQ(after["notify_logoff"], false);
    EXPECT_EQ(after["notify_logon"], false);
    EXPECT_EQ(after["handle"], "");
    EXPECT_FALSE(usroff(d.bob)->channel_flags & CHF_BUSY);
}

TEST(PrefRequests, InvisibleAndBusyThroughPreferencesSetEveryMarkWithoutNotices)
{
    Desk d({{43, "HIDER"}}, {.keys = {"HIDER"}});
    EXPECT_EQ(d.write("sau:wpref", pref_payload(0x0020 | 0x0001, 1, "", ""))["status"], 1);
    EXPECT_TRUE(usroff(d.bob)->channel_flags & CHF_BUSY);
    // The invisible mark lives in more than one place: on the channel, in the account of the
    // session and in the account that account() gives. A change that sets one has to set them all.
    EXPECT_TRUE(usroff(d.bob)->channel_flags & CHF_INVISIBLE);
    EXPECT_TRUE(uacoff(d.bob)->account_flags & ACF_INVISIBLE);
    EXPECT_TRUE(account("Bob").account_flags & ACF_INVISIBLE);
    EXPECT_EQ(d.host.take(d.ann), "");
}

TEST(PrefRequests, NoticeSwitchesFlipAndSay)
{
    Desk d;
    // The order counts, since each request flips a switch that starts on: the first of a pair
    // turns it off, the second on again. After all four the stored record is as it was at the
    // start.
    const std::vector<std::pair<std::string, std::string>> cases = {{"sau:wnf", "Logoff notification disabled"},
                                                                    {"sau:wnf", "Logoff notification enabled"},
                                                                    {"sau:wno", "Logon notification disabled"},
                                                                    {"sau:wno", "Logon notification enabled"}};
    for (const auto &[name, said] : cases) {
        json a = d.write(name, "");
        EXPECT_EQ(a["status"], 1);
        EXPECT_EQ(text_of(a), said);
    }
    user_prefs stored{};
    ASSERT_TRUE(read_prefs("Bob", stored));
    EXPECT_EQ(stored.notify_logoff, 1);
}

TEST(PrefRequests, AShortRecordIsAnErrorAndChangesNothing)
{
    Desk d;
    // The descriptor makes every payload whole; a text payload is refused by the host.
    EXPECT_EQ(d.write("sau:wpref", "x")["type"], "refused");
    EXPECT_EQ(d.read("sau:rpref")["data"]["object"]["channel"], 1);
}

// ---- records as objects of named values ---------------------------------------------

json prefs(bool busy, bool notes, int channel, const std::string &handle, const std::string &message)
{
    return {{"busy", busy},          {"refuse_pages", false}, {"accept_notes", notes},
            {"notify_logoff", true}, {"notify_logon", false}, {"invisible", false},
            {"channel", channel},    {"handle", handle},      {"logon_message", message}};
}

// Every reply a client got, as the wire carries it: no NUL, escaped or not.
void expect_no_nul(const std::vector<json> &answers)
{
    for (json a : answers) {
        const std::string wire = a.dump();
        EXPECT_EQ(wire.find("\\u0000"), std::string::npos) << wire;
        EXPECT_EQ(wire.find('\0'), std::string::npos) << wire;
    }
}

TEST(NamedRecords, PreferencesAreReadAndWrittenAsNamedBooleansAndTexts)
{
    Desk d;
    json before = d.read("sau:rpref")["data"]["object"];
    // Objects compare by content, so a missing or surplus field fails as much as a wrong value,
    // and a boolean sent as 0 or 1 is not equal to false or true.
    EXPECT_EQ(before, (json{{"busy", false},
                            {"refuse_pages", false},
                            {"accept_notes", true},
                            {"notify_logoff", true},
                            {"notify_logon", true},
                            {"invisible", false},
                            {"channel", 1},
                            {"handle", ""},
                            {"logon_message", ""}}));
    json a = d.write("sau:wpref", prefs(true, false, 7, "Bobby", "hello all"));
    EXPECT_EQ(a["status"], 1);
    EXPECT_EQ(d.read("sau:rpref")["data"]["object"], prefs(true, false, 7, "Bobby", "hello all"));
    EXPECT_TRUE(usroff(d.bob)->channel_flags & CHF_BUSY);
    // The terminal sees the same record: notes off refuses Ann's note.
    d.host.type(d.ann, "=Bob are you there");
    EXPECT_TRUE(has(d.host.take(d.ann), "<249>"));
    EXPECT_EQ(d.read("sau:key")["data"]["object"], (json{{"agent_key", true}, {"sysop_key", false}}));
    EXPECT_EQ(d.read("sau:gch")["data"]["object"], (json{{"channel", 1}}));
    expect_no_nul(d.answers);
}

TEST(NamedRecords, ABadPayloadIsRefusedNamingItsFieldAndChangesNothing)
{
    struct Case {
        std::string name;
        json payload;
        std::string reason;
    };
    // Each payload from here on is valid but for one thing, so the reason must name exactly that:
    // 30 letters are one over the handle's 29, and 70000 is beyond the channel's 65535.
    json long_handle = prefs(false, true, 1, std::string(30, 'h'), "");
    json wide_channel = prefs(false, true, 70000, "", "");
    json not_boolean = prefs(false, true, 1, "", "");
    not_boolean["busy"] = 1;
    json missing = prefs(false, true, 1, "", "");
    missing.erase("logon_message");
    json unknown = prefs(false, true, 1, "", "");
    unknown["colour"] = "red";
    // The length 3 keeps the NUL and the b in the string; a handle built from the bare literal
    // would be a valid "a".
    json nul = prefs(false, true, 1, std::string("a\0b", 3), "");
    // 1e3 is a whole number in value but a floating-point number in JSON, and is refused like a
    // wrong type. An array in place of an object is refused too: a record is taken by field name
    // and not by position.
    const std::vector<Case> cases = {
        {"sau:wpref", long_handle, "bad payload: handle: at most 29 bytes (UTF-8)"},
        {"sau:wpref", wide_channel, "bad payload: channel: an integer from 0 to 65535 is expected"},
        {"sau:wpref", not_boolean, "bad payload: busy: true or false is expected"},
        {"sau:wpref", missing, "bad payload: logon_message: missing"},
        {"sau:wpref", unknown, "bad payload: no field \"colour\" in this record"},
        {"sau:wpref", nul, "bad payload: handle: control characters are not allowed"},
        {"sau:wpref", "busy", "bad payload: the payload must be an object of the record's fields"},
        {"sau:wpref", json::array({json::array({1, 1}), ""}),
         "bad payload: the payload must be an object of the record's fields"},
        {"sau:xfer",
         {{"to", "Ann"}, {"amount", -5}},
         "bad payload: amount: an integer from 0 to 2147483647 is expected"},
        {"sau:xfer",
         {{"to", "Ann"}, {"amount", 1e3}},
         "bad payload: amount: an integer from 0 to 2147483647 is expected"},
        {"sau:xfer", {{"amount", 5}}, "bad payload: to: missing"},
        {"sau:wqn", {{"to", std::string(30, 'x')}, {"text", "hi"}}, "bad payload: to: at most 29 bytes (UTF-8)"},
        {"sau:wqn", {{"to", "Ann"}, {"text", std::string(181, 't')}}, "bad payload: text: at most 180 bytes (UTF-8)"},
    };
    // The 100 credits give a transfer that slipped through something to move, which the balance
    // after the loop would show.
    Desk d({}, {.paid_credits = 100});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.payload.dump());
        json a = d.write(c.name, c.payload);
        EXPECT_EQ(a["type"], "refused");
        EXPECT_EQ(a["reason"], c.reason);
    }
    EXPECT_EQ(d.read("sau:rpref")["data"]["object"]["channel"], 1);
    EXPECT_EQ(karven::host::credit_balance("Bob")->paid, 100);
    EXPECT_EQ(d.host.take(d.ann), "");
}

TEST(NamedRecords, ANoteIsReadAsAnObjectAndAnsweredByName)
{
    Desk d;
    // The clock is set so that date and time have known texts. The rest shows that a note can be
    // answered from its record alone: the sender's name goes back as the recipient of the reply.
    d.host.set_clock(2027, 1, 1, 1, 20, 6);
    d.host.type(d.ann, "=Bob note one");
    d.host.take(d.ann);
    // The space at the end belongs to the request's name. The argument "0" asks for the first note
    // of the box.
    json note = d.read("sau:gqn ", "", "0")["data"]["object"];
    ASSERT_TRUE(note.is_object());
    EXPECT_EQ(note["from"], "Ann");
    EXPECT_EQ(note["date"], "2027-01-01");
    EXPECT_EQ(note["time"], "01:20:06");
    EXPECT_EQ(note["text"], "note one");
    EXPECT_GT(note["position"].get<long>(), 0);
    json sent = d.write("sau:wqn", {{"to", note["from"]}, {"text", "thanks"}});
    EXPECT_EQ(sent["status"], 1);
    EXPECT_EQ(d.text(sent), "<245|Ann>");
    EXPECT_TRUE(has(d.host.take(d.ann), "<247|Bob"));
    // At the end of the box the sender's place holds the status and the date is empty.
    json end = d.read("sau:gqn ", "", "1\x01" + std::to_string(note["position"].get<long>()))["data"]["object"];
    EXPECT_EQ(end["from"], "End of list");
    EXPECT_EQ(end["date"], "");
    expect_no_nul(d.answers);
}

TEST(NamedRecords, CreditsMoveByNameAndASysopPostsByKind)
{
    Desk d({}, {.keys = {"SYSOP"}, .paid_credits = 100});
    json moved = d.write("sau:xfer", {{"to", "Ann"}, {"amount", 25}});
    EXPECT_EQ(moved["status"], 1);
    EXPECT_EQ(karven::host::credit_balance("Bob")->paid, 75);
    // What leaves Bob as paid credits reaches Ann as free ones, so her paid balance is still 0 and
    // becomes exactly 500 by the posting below.
    EXPECT_EQ(karven::host::credit_balance("Ann")->free, 25);
    json posted = d.write("sau:ps", {{"kind", "paid"}, {"amount", 500}}, "Ann");
    EXPECT_EQ(posted["status"], 1);
    EXPECT_EQ(karven::host::credit_balance("Ann")->paid, 500);
    json wrong = d.write("sau:ps", {{"kind", "gift"}, {"amount", 5}}, "Ann");
    EXPECT_EQ(wrong["reason"], "bad payload: kind: one of \"free\" \"paid\" is expected");
    json hours = d.read("sa:hours")["data"]["object"];
    for (const char *column : {"calls", "minutes", "calls_since_snapshot", "minutes_since_snapshot"})
        EXPECT_EQ(hours[column].size(), 24u) << column;
    expect_no_nul(d.answers);
}

// ---- lists as data and presence ---------------------------------------------------------

// The entries of a list reply with `id`.
std::vector<json> entries_of(const json &answer, const std::string &id)
{
    std::vector<json> found;
    for (const json &e : answer["data"]["list"])
        if (e.value("id", "") == id) found.push_back(e);
    return found;
}

std::vector<json> presence(const std::vector<json> &frames)
{
    std::vector<json> out;
    // The front of the header can name the client, as in "sau=Bob;:not", so the end alone is
    // compared. Callers pass client_frames directly, which empties the queue, so each call covers
    // what came since the last one.
    for (const json &f : frames)
        if (f.value("type", "") == "packet" && f.value("header", "").ends_with(";:who")) out.push_back(f["data"]);
    return out;
}

TEST(ListRequests, AnInvisibleUserIsListedOnlyForThoseWhoMaySeeHim)
{
    Desk d;
    d.host.add_user("Ivy", {.keys = {"SYSOP"}});
    d.host.add_user("Max", {.keys = {"SYSOP"}});
    const int ivy = d.host.logon("Ivy");
    // Ivy hides after logging on. Max holds the sysop key and is the viewer who may see her; Bob
    // does not hold it.
    d.host.type(ivy, "=IV");
    const int max = d.host.client_logon("Max");
    auto as_max = [&](const std::string &name, const std::string &args = "") {
        return d.host.client_request(max, {{"op", "read"}, {"name", name}, {"args", args}});
    };
    for (const char *name : {"sa:who", "sa:members"}) {
        SCOPED_TRACE(name);
        json bobs = d.read(name);
        ASSERT_TRUE(bobs["data"]["list"].is_array()) << bobs.dump();
        EXPECT_TRUE(entries_of(bobs, "Ivy").empty());
        ASSERT_EQ(entries_of(bobs, "Ann").size(), 1u);
        const std::vector<json> ivy_for_max = entries_of(as_max(name), "Ivy");
        ASSERT_EQ(ivy_for_max.size(), 1u);
        EXPECT_EQ(ivy_for_max[0]["invisible"], true);
    }
    json who = d.read("sa:who");
    EXPECT_EQ(entries_of(who, "Bob")[0]["client"], true);
    EXPECT_EQ(entries_of(who, "Ann")[0]["busy"], false);
    EXPECT_EQ(entries_of(who, "Ann")[0]["channel"], 1);
    // The monitor and the account list are a sysop's.
    EXPECT_EQ(d.read("sa:monitor")["type"], "refused");
    EXPECT_EQ(d.read("sa:accounts")["type"], "refused");
    EXPECT_EQ(entries_of(as_max("sa:monitor"), "Ivy").size(), 1u);
    d.host.hangup(d.ann);
    json recent = d.read("sa:recent");
    ASSERT_FALSE(recent["data"]["list"].empty()) << recent.dump();
    EXPECT_EQ(recent["data"]["list"][0]["id"], "Ann");
    EXPECT_EQ(recent["data"]["list"][0]["logon"].get<std::string>().size(), 8u);  // HH:MM:SS
}

TEST(ListRequests, TheAccountListIsPagedByAPrefixAndTheLastIdSeen)
{
    Desk d({}, {.keys = {"SYSOP"}});
    // Numbers from 100 to 159 have equal length, so the ids sort alphabetically in the order in
    // which they are made. The first alone is suspended, which ties that mark to its entry.
    for (int i = 0; i < 60; ++i)
        d.host.add_user("Zed" + std::to_string(100 + i), {.account_flags = i == 0 ? ACF_SUSPENDED : 0u});
    // The prefix is matched without regard to case, and the page ends after 50 entries: Zed100 to
    // Zed149.
    json first = d.read("sa:accounts", "", "zed");
    ASSERT_EQ(first["data"]["list"].size(), 50u) << first.dump().substr(0, 300);
    EXPECT_EQ(first["data"]["list"][0]["id"], "Zed100");
    EXPECT_EQ(first["data"]["list"][0]["suspended"], true);
    EXPECT_EQ(first["data"]["list"][1]["suspended"], false);
    EXPECT_TRUE(first["data"]["list"][0].contains("class"));
    EXPECT_TRUE(first["data"]["list"][0].contains("last_call"));
    // The last id of the page before goes behind the prefix, and the list goes on after it: Zed150
    // to Zed159, ten entries.
    json rest = d.read("sa:accounts", "", std::string("zed") + sep + "Zed149");
    ASSERT_EQ(rest["data"]["list"].size(), 10u);
    EXPECT_EQ(rest["data"]["list"][9]["id"], "Zed159");
    EXPECT_TRUE(d.read("sa:accounts", "", "nobodyhere")["data"]["list"].empty());
}

TEST(Presence, BusyChannelAndComingAndGoingReachAClientAsPackets)
{
    Desk d;
    d.host.type(d.ann, "=T 7");
    std::vector<json> p = presence(d.host.client_frames(d.bob));
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0]["channel"], 7);
    d.host.type(d.ann, "=B");
    p = presence(d.host.client_frames(d.bob));
    ASSERT_EQ(p.size(), 1u);
    // A change packet carries the whole state and not just what changed: the channel 7 of the step
    // before is there although =B touched the busy mark alone.
    EXPECT_EQ(p[0], (json{{"event", "change"}, {"id", "Ann"}, {"busy", true}, {"invisible", false}, {"channel", 7}}));
    // A line that changes nothing sends nothing.
    d.host.type(d.ann, "=U");
    EXPECT_TRUE(presence(d.host.client_frames(d.bob)).empty());

    d.host.add_user("Cid");
    const int cid = d.host.logon("Cid");
    // Logon and hang-up are heard by the next second.
    d.host.advance(std::chrono::seconds(1));
    p = presence(d.host.client_frames(d.bob));
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0]["event"], "on");
    EXPECT_EQ(p[0]["id"], "Cid");
    d.host.hangup(cid);
    d.host.advance(std::chrono::seconds(1));
    p = presence(d.host.client_frames(d.bob));
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0]["event"], "off");
    EXPECT_EQ(p[0]["id"], "Cid");
}

TEST(Presence, AnInvisibleUsersMovesReachOnlyThoseWhoMaySeeHim)
{
    Desk d;
    d.host.add_user("Max", {.keys = {"SYSOP"}});
    const int max = d.host.client_logon("Max");
    d.host.client_frames(max);
    d.host.client_frames(d.bob);
    d.host.add_user("Ivy", {.keys = {"SYSOP"}});
    const int ivy = d.host.logon("Ivy");
    // This second lets her logon be told while she is still visible, so that Bob has heard her
    // come before she hides.
    d.host.advance(std::chrono::seconds(1));
    d.host.type(ivy, "=IV");
    d.host.client_frames(max);
    // For Bob she came and went; from now on he hears nothing of her.
    std::vector<json> p = presence(d.host.client_frames(d.bob));
    // Bob's client gets "off" although Ivy stays on line: for those who may not see her, hiding
    // looks the same as leaving.
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0]["event"], "on");
    EXPECT_EQ(p[1]["event"], "off");
    d.host.type(ivy, "=T 9");
    EXPECT_TRUE(presence(d.host.client_frames(d.bob)).empty());
    p = presence(d.host.client_frames(max));
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0]["id"], "Ivy");
    EXPECT_EQ(p[0]["invisible"], true);
    EXPECT_EQ(p[0]["channel"], 9);
}

// Presence is told once, to those on line when it changes: a client that
// comes hears nothing of what changed before him, and one that left and
// comes back starts again from what is true then.
TEST(Presence, AClientHearsEachChangeOnceAndNothingFromBeforeHeCame)
{
    Desk d;
    d.host.add_user("Max");
    // A change that no typed line or request reaches: the next second's.
    usroff(d.ann)->channel_flags |= CHF_BUSY;
    // Max's logon brings out the change that was waiting. Bob gets it before the "on" for Max,
    // while Max himself gets neither of the two.
    const int max = d.host.client_logon("Max");
    EXPECT_TRUE(presence(d.host.client_frames(max)).empty());
    // Bob, on line before, hears it with Max's coming, as he hears it once.
    std::vector<json> p = presence(d.host.client_frames(d.bob));
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0], (json{{"event", "change"}, {"id", "Ann"}, {"busy", true}, {"invisible", false}, {"channel", 1}}));
    EXPECT_EQ(p[1]["event"], "on");
    EXPECT_EQ(p[1]["id"], "Max");
    d.host.advance(std::chrono::seconds(2));
    EXPECT_TRUE(presence(d.host.client_frames(max)).empty());
    EXPECT_TRUE(presence(d.host.client_frames(d.bob)).empty());
    d.host.type(d.ann, "=T 5");
    for (int viewer : {max, d.bob}) {
        p = presence(d.host.client_frames(viewer));
        ASSERT_EQ(p.size(), 1u) << viewer;
        EXPECT_EQ(p[0], (json{{"event", "change"}, {"id", "Ann"}, {"busy", true}, {"invisible", false}, {"channel", 5}}));
    }

    // With no client on line nothing is heard, and nothing is kept for later.
    d.host.client_hangup(max);
    d.host.client_hangup(d.bob);
    // Busy goes off and the channel becomes 6 while no client listens. Bob is not told on his
    // return, yet the packet for the later move to 8 has busy false, because it shows the state at
    // that moment.
    usroff(d.ann)->channel_flags &= ~CHF_BUSY;
    d.host.type(d.ann, "=T 6");
    d.host.advance(std::chrono::seconds(1));
    const int bob = d.host.client_logon("Bob");
    EXPECT_TRUE(presence(d.host.client_frames(bob)).empty());
    d.host.type(d.ann, "=T 8");
    d.host.advance(std::chrono::seconds(1));
    p = presence(d.host.client_frames(bob));
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0], (json{{"event", "change"}, {"id", "Ann"}, {"busy", false}, {"invisible", false}, {"channel", 8}}));
}

// A sysop's line that changes another user is heard at once, not a second later.
TEST(Presence, ASysopsUnbusyOfAnotherUserIsHeardAtOnce)
{
    Desk d;
    d.host.add_user("Sam", {.keys = {"SYSOP"}});
    const int sam = d.host.logon("Sam");
    // Lets the packet for Sam's logon go out now, so that the drain below removes it together with
    // that of Ann's =B.
    d.host.advance(std::chrono::seconds(1));
    d.host.type(d.ann, "=B");
    d.host.client_frames(d.bob);
    // No time is advanced between this line and the look at Bob's frames; an advance here would
    // hide a packet that waits for the next second.
    d.host.type(sam, "=UB Ann");
    ASSERT_TRUE(has(d.host.take(sam), "<144|Ann>"));
    std::vector<json> p = presence(d.host.client_frames(d.bob));
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0], (json{{"event", "change"}, {"id", "Ann"}, {"busy", false}, {"invisible", false}, {"channel", 1}}));
}

// ---- quick notes ----------------------------------------------------------------------

struct Note {
    std::string sender, date, time, text;
    long position;
};

Note note_of(const json &answer)
{
    const json &r = answer["data"]["object"];
    // at() throws on a missing field, where [] on a const object would be undefined. The values
    // fill Note in the order of its members, so the two must be changed together.
    return {r.at("from"), r.at("date"), r.at("time"), r.at("text"), r.at("position").get<long>()};
}

// The record position of the first note of `recipient`.
long note_position(const char *recipient)
{
    dfa_file *f = dfaOpen("KARVENA.DAT", sizeof(quick_note), nullptr);
    dfaSetBlk(f);
    quick_note rec{};
    // The position is asked for only after the record was found, as it belongs to the record just
    // read; -1 tells the caller that the recipient has no note.
    const long at = dfaAcqLock(&rec, recipient, 0, DFA_EQUAL, 0) ? dfaAbs() : -1;
    dfaRstBlk();
    dfaClose(f);
    return at;
}

TEST(NoteRequests, ABoxIsWalkedAndEmptiedByPosition)
{
    // The argument is an operation, with a position behind the separator where one is needed: 0
    // gives the first note, 1 the one after the position, -1 the one before it, and 2 deletes the
    // one there.
    Desk d;
    d.host.type(d.ann, "=Bob first");
    d.host.type(d.ann, "=Bob second");
    d.host.take(d.ann);
    Note first = note_of(d.read("sau:gqn ", "", "0"));
    EXPECT_EQ(first.sender, "Ann");
    EXPECT_EQ(first.text, "first");
    EXPECT_FALSE(first.date.empty());
    Note second = note_of(d.read("sau:gqn ", "", std::string("1") + sep + std::to_string(first.position)));
    EXPECT_EQ(second.text, "second");
    // Past the last note the reply is still a whole record: the sender's place carries the status,
    // here "End of list" and below "Deleted". A client has to look there before it shows a note.
    EXPECT_EQ(note_of(d.read("sau:gqn ", "", std::string("1") + sep + std::to_string(second.position))).sender,
              "End of list");
    EXPECT_EQ(note_of(d.read("sau:gqn ", "", std::string("-1") + sep + std::to_string(second.position))).text, "first");
    EXPECT_EQ(note_of(d.read("sau:gqn ", "", std::string("2") + sep + std::to_string(first.position))).sender,
              "Deleted");
    EXPECT_EQ(note_of(d.read("sau:gqn ", "", "0")).text, "second");
    // An operation it does not know answers zeros.
    Note none = note_of(d.read("sau:gqn ", "", "3"));
    EXPECT_EQ(none.sender, "");
    EXPECT_EQ(none.position, 0);
}

TEST(NoteRequests, AnotherUsersNoteIsNeitherReadNorDeleted)
{
    Desk d;
    d.host.add_user("Cid");
    d.host.type(d.ann, "=Cid private");
    d.host.type(d.ann, "=Bob mine");
    d.host.take(d.ann);
    // Cid's note was stored first, yet Bob's box begins with his own, so the walk goes by
    // recipient and not by the order of storing.
    EXPECT_EQ(note_of(d.read("sau:gqn ", "", "0")).text, "mine");
    // Cid's note: find its position from Cid's box through the file.
    const long cid_note = note_position("Cid");
    // Knowing a position is not enough: deleting Cid's note gives "Error", and stepping on from it
    // ends the list instead of showing anything. The last two checks confirm that his note and
    // Bob's are both still there.
    EXPECT_EQ(note_of(d.read("sau:gqn ", "", std::string("2") + sep + std::to_string(cid_note))).sender, "Error");
    EXPECT_EQ(note_of(d.read("sau:gqn ", "", std::string("1") + sep + std::to_string(cid_note))).sender, "End of list");
    EXPECT_EQ(note_of(d.read("sau:gqn ", "", std::string("1") + sep + "999999")).sender, "Error");
    EXPECT_EQ(notes_of("Cid"), 1);
    EXPECT_EQ(note_of(d.read("sau:gqn ", "", "0")).sender, "Ann");
}

TEST(NoteRequests, AnEmptyBoxIsTheEndOfTheList)
{
    Desk d;
    Note n = note_of(d.read("sau:gqn ", "", "0"));
    EXPECT_EQ(n.sender, "End of list");
    EXPECT_EQ(n.text, "");
}

TEST(NoteRequests, SendingANoteFollowsTheRulesOfTheCommand)
{
    // Option 89 is set to 2, and Ann's box takes two notes: the rows "ann" and "Ann" fill it, so
    // the fifth row gets "<252>". The rows therefore depend on their order and on one shared host.
    Desk d({{89, "2"}});
    d.host.add_user("Shy");
    struct Case {
        std::string to;
        std::string said;
    };
    // The terminal's words: no such user, sent, the box is full.
    const std::vector<Case> cases = {{"Nobody", "<244>"},
                                     {std::string(29, 'A'), "<244>"},
                                     {"ann", "<245|Ann>"},
                                     {"Ann", "<245|Ann>"},
                                     {"Ann", "<252>"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.to);
        json a = d.write("sau:wqn", {{"to", c.to}, {"text", ""}});
        // The status is 1 even where the note was not sent, so the text is what tells the client
        // how it went.
        EXPECT_EQ(a["status"], 1);
        EXPECT_EQ(d.text(a), c.said);
    }
    // Ann at her terminal was told of the first note.
    EXPECT_TRUE(has(d.host.take(d.ann), "<247|Bob>"));
}

TEST(NoteRequests, ANoteCarriesItsText)
{
    Desk d;
    EXPECT_EQ(d.text(d.write("sau:wqn", {{"to", "Ann"}, {"text", "hello"}})), "<245|Ann>");
    // The record is read from the note file itself and not through a request, so the test sees
    // what was stored.
    RecordFile notes("KARVENA.DAT", sizeof(quick_note));
    std::vector<uint8_t> found = notes.find("Ann");
    ASSERT_EQ(found.size(), sizeof(quick_note));
    quick_note stored{};
    std::memcpy(&stored, found.data(), sizeof stored);
    EXPECT_STREQ(stored.text, "hello");
    EXPECT_STREQ(stored.sender, "Bob");
}

TEST(NoteRequests, ARecipientWhoRefusesNotesGetsNone)
{
    Desk d;
    d.host.type(d.ann, "=QT");
    d.host.take(d.ann);
    EXPECT_EQ(d.text(d.write("sau:wqn", {{"to", "Ann"}, {"text", ""}})), "<249>");
}

// ---- credits and password -------------------------------------------------------------

long paid(const std::string &id)
{
    return karven::host::credit_balance(id)->paid;
}
long free_of(const std::string &id)
{
    return karven::host::credit_balance(id)->free;
}

// The class NEWUSER refunds 5 and costs 20 a day.
std::map<int, std::string> rates(std::map<int, std::string> more = {})
{
    std::map<int, std::string> o = {{106, "newuser"}, {107, "5"}, {108, "20"}};
    for (const auto &[number, value] : more) o[number] = value;
    return o;
}

TEST(CreditRequests, TheRatesOfTheUsersRow)
{
    Desk d(rates());
    EXPECT_EQ(text_of(d.read("sau:cda")), "<286|20>");
    EXPECT_EQ(text_of(d.read("sau:dca")), "<287|5>");
}

TEST(CreditRequests, AClassWithoutARowCannotConvert)
{
    Desk none({{106, "GOLD"}});
    // What the terminal's CD ? says, not a bare "Error".
    EXPECT_EQ(text_of(none.read("sau:cda")), "<285>");
    EXPECT_EQ(text_of(none.read("sau:dca")), "<285>");
    EXPECT_EQ(text_of(none.write("sau:cd", "1")), "<285>");
    EXPECT_EQ(none.write("sau:dc", "1")["status"], 0);
}

TEST(CreditRequests, DaysAreBoughtAndSoldAsTheCommandsDo)
{
    // The expected figures follow from 100 credits and 4 days: buying 3 days costs 3 * 20 = 60,
    // leaving 40 and 7 days; selling 3 brings 3 * 5 = 15, giving 115 and 1 day. The refused rows
    // end where they began.
    struct Case {
        std::string name, days;
        int status;
        std::string said;
        long paid_after;
        unsigned days_after;
    };
    const std::vector<Case> cases = {
        {"sau:cd", "3", 1, "Transfer complete", 40, 7},
        {"sau:cd", "6", 0, "<283>", 100, 4},  // 120 credits
        {"sau:cd", "0", 0, "Error", 100, 4},
        {"sau:cd", "-2", 0, "Error", 100, 4},
        {"sau:cd", "2x", 0, "Error", 100, 4},
        {"sau:cd", "70000", 0, "Error", 100, 4},  // never wrapped to 4464
        {"sau:dc", "4", 0, "<284>", 100, 4},      // one day always stays
        {"sau:dc", "3", 1, "Transfer complete", 115, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name + " " + c.days);
        // A new host for each row, since a row that succeeds changes both figures.
        Desk d(rates(), {.paid_credits = 100, .days_left = 4});
        json a = d.write(c.name, c.days);
        EXPECT_EQ(a["status"], c.status);
        EXPECT_EQ(text_of(a), c.said);
        EXPECT_EQ(paid("Bob"), c.paid_after);
        EXPECT_EQ(account("Bob").days_left, c.days_after);
    }
}

TEST(CreditRequests, ATransferMovesEveryCreditOnceWithItsAuditEntry)
{
    Desk d({}, {.paid_credits = 100});
    const size_t before = d.host.audit().size();
    json a = d.write("sau:xfer", {{"to", "ann"}, {"amount", 30}});
    EXPECT_EQ(a["status"], 1);
    EXPECT_EQ(text_of(a), "<296>");
    EXPECT_EQ(paid("Bob"), 70);
    EXPECT_EQ(free_of("Ann"), 30);
    const auto audit = d.host.audit();
    ASSERT_EQ(audit.size(), before + 1);
    EXPECT_EQ(audit.back().caption, "USER CREDIT TRANSFER");
    EXPECT_EQ(audit.back().detail, "Bob->Ann (30 credits)");
    // Ann at her terminal is told.
    EXPECT_TRUE(has(d.host.take(d.ann), "<297|Bob|30>"));
}

TEST(CreditRequests, ARefusedTransferMovesNothing)
{
    const TransferParties parties{"Bob", "Ann", "Poor"};
    // Each entry works out its recipient and the expected answer from the names in parties, so a
    // name changed there has to change in the accounts below as well.
    for (const TransferRefusal &r : transfer_refusals()) {
        SCOPED_TRACE(r.why);
        Desk d({{91, "POOR"}}, {.paid_credits = 100});
        d.host.add_class("POOR");
        d.host.add_user("Poor", {.class_name = "POOR"});
        const size_t before = d.host.audit().size();
        json a = d.write("sau:xfer", {{"to", r.to(parties)}, {"amount", r.amount}});
        if (r.amount < 0) {
            // A client cannot even name one: the amount's field is refused by the host.
            EXPECT_EQ(a["type"], "refused");
        } else {
            EXPECT_EQ(a["status"], 0);
            EXPECT_EQ(text_of(a), r.said(parties));
        }
        // A transfer takes paid credits from the sender and gives free ones to the recipient, so a
        // half-done one would show in Bob's paid or Ann's free balance. No audit entry may be left
        // either.
        EXPECT_EQ(paid("Bob"), 100);
        EXPECT_EQ(free_of("Bob"), 0);
        EXPECT_EQ(free_of("Ann"), 0);
        EXPECT_EQ(d.host.audit().size(), before);
    }
}

TEST(CreditRequests, ANewPasswordLogsOnAtATerminal)
{
    struct Case {
        std::string password;
        std::string said;
    };
    const std::vector<Case> cases = {{"ninechars", "<291>"}, {"tenletters", "<293>"}, {"", "<293>"}, {"ab", "<293>"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.password);
        Desk d;
        json a = d.write("sau:pwd", c.password);
        EXPECT_EQ(text_of(a), c.said);
        // An empty text is found in every string, so for the empty password the search looks for a
        // byte that dump() would write as an escape and is thus not there. For the others it
        // checks that the answer does not repeat the password.
        EXPECT_FALSE(has(a.dump(), c.password.empty() ? "\x02" : c.password));
        d.host.client_hangup(d.bob);
        const bool changed = c.said == "<291>";
        if (changed) {
            EXPECT_TRUE(logs_on_with(d.host, "Bob", c.password));
        }
        // The old password works exactly when the new one was refused, which covers both a change
        // that was reported but not made and one that was made but reported as refused.
        EXPECT_EQ(logs_on_with(d.host, "Bob", "secret"), !changed);
    }
}

// The client hears "changed" only once the hash is stored: a store that
// fails answers failure, and the old password stays.
TEST(CreditRequests, APasswordTheStoreRefusesIsAnsweredAsFailure)
{
    Desk d;
    // RAISE(FAIL) makes SQLite fail each insert into passwords with the given message, so the
    // handler meets a store that refuses. A TEMP trigger belongs to this connection and does not
    // become part of the database file.
    ASSERT_EQ(sqlite3_exec(karven::host::host_db(),
                           "CREATE TEMP TRIGGER full_disk BEFORE INSERT ON passwords "
                           "BEGIN SELECT RAISE(FAIL, 'database or disk is full'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    json a = d.write("sau:pwd", "newpw1");
    EXPECT_EQ(a["status"], 0);
    EXPECT_EQ(text_of(a), "<414>");
    EXPECT_EQ(usroff(d.bob)->module_number, 0u);
    // The client is served as before.
    EXPECT_EQ(d.read("sau:gch")["type"], "reply");
    d.host.client_hangup(d.bob);
    ASSERT_EQ(sqlite3_exec(karven::host::host_db(), "DROP TRIGGER full_disk", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_TRUE(logs_on_with(d.host, "Bob", "secret"));
}

// ---- the key scan ----------------------------------------------------------------------

std::map<int, std::string> scanned_keys_held_by_nobody()
{
    // Every scanned key option names a key nobody holds but LU (46) and UB (52).
    std::map<int, std::string> o;
    // The order of this list agrees with the bits of the mask where the next test looks: 46 is at
    // index 21 and 52 at index 31, the two bits expected there.
    for (int option : {3,  2,  8,  6,  21, 25, 26, 34, 27, 28, 29, 35, 30, 4, 36, 7,
                       39, 40, 43, 41, 42, 46, 44, 45, 48, 49, 50, 22, 12, 9, 23, 52})
        o[option] = "NOSUCHKEY";
    return o;
}

TEST(KeyScan, ReportsTheKeysHeldBitByBit)
{
    std::map<int, std::string> o = scanned_keys_held_by_nobody();
    o[46] = "LOOKER";
    o[52] = "UNBUSIER";
    Desk d(o, {.keys = {"LOOKER", "UNBUSIER"}});
    // Bit 31 is the sign bit of a 32-bit number, so the mask is compared as int32_t: the two bits
    // together read as -2145386496. As an unsigned number they would be 2149580800, which is not
    // equal.
    const uint32_t expected = (1u << 21) | (1u << 31);
    EXPECT_EQ(d.read("sau:ukeys")["data"]["object"]["mask"], static_cast<int32_t>(expected));
}

TEST(KeyScan, NoKeyIsAZeroMask)
{
    Desk d(scanned_keys_held_by_nobody());
    EXPECT_EQ(d.read("sau:ukeys")["data"]["object"]["mask"], 0);
}

// ---- sysop requests --------------------------------------------------------------------

// The Sysop on a graphical client, Ann at a terminal.
struct SysopDesk {
    TestHost host;
    int ann;
    int sysop;
    size_t audit_start = 0;
    // A map passed in replaces the default and is not merged with it, so a test that wants another
    // option beside 104 has to name 104 again.
    explicit SysopDesk(std::map<int, std::string> options = {{104, "yes"}})
        : host(host_options(6, std::move(options))), ann(on_line(host, "Ann", {.paid_credits = 5, .days_left = 3}))
    {
        sysop = host.client_logon("Sysop", host.sysop_password());
        host.client_frames(sysop);
        host.take(ann);
        // Taken last, after both logons, so that audit_since gives the entries of the test's own
        // steps and none from setting up.
        audit_start = host.audit().size();
    }
    json read(const std::string &name, const std::string &target)
    {
        return host.client_request(sysop, {{"op", "read"}, {"name", name}, {"target", target}});
    }
    // The target comes before the payload here, the other way round from Desk::write. Since plain
    // texts fit both parameters, a mix-up compiles and asks for something else.
    json write(const std::string &name, const std::string &target, json payload = "")
    {
        return host.client_request(sysop, {{"op", "write"}, {"name", name}, {"target", target}, {"payload", payload}});
    }
    std::vector<std::string> audit_since() const
    {
        std::vector<std::string> out;
        const auto all = host.audit();
        for (size_t i = audit_start; i < all.size(); ++i) out.push_back(all[i].caption + ": " + all[i].detail);
        return out;
    }
};

std::vector<std::string> fields_of(const json &answer)
{
    return answer["data"]["fields"].get<std::vector<std::string>>();
}

TEST(SysopRequests, LookupOnLineAndOffLine)
{
    SysopDesk d;
    std::vector<std::string> on = fields_of(d.read("sau:lu", "Ann"));
    // The two forms of the answer differ in length: 22 fields for a user on line, 24 for one off
    // line, the last two of them empty here. The sizes are asserted before any index is used.
    ASSERT_EQ(on.size(), 22u);
    EXPECT_EQ(on[0], "Ann");
    EXPECT_EQ(on[12], "*********");  // never a password
    d.host.hangup(d.ann);
    std::vector<std::string> off = fields_of(d.read("sau:lu", "Ann"));
    ASSERT_EQ(off.size(), 24u);
    EXPECT_EQ(off[22], "");
    EXPECT_EQ(off[23], "");
    EXPECT_EQ(text_of(d.read("sau:lu", "Nobody")), "User not found");
    EXPECT_EQ(text_of(d.read("sau:lu", std::string(29, 'x'))), "User not found");
}

TEST(SysopRequests, KeysAreGivenInUpperCaseListedAndRemoved)
{
    SysopDesk d;
    // The fields are the account, the key and a last one that is "0" to give and "1" to take away.
    // The key is sent in small letters and given in capitals.
    json a = d.write("sau:wkey", "", std::string("Ann") + sep + "grey" + sep + "0");
    EXPECT_EQ(a["status"], 1);
    EXPECT_EQ(text_of(a), "Key GREY added to Ann");
    EXPECT_TRUE(has(text_of(d.read("sau:gkey1", "Ann")), "GREY"));
    EXPECT_EQ(text_of(d.read("sau:gkey1", "Nobody")), "");
    EXPECT_EQ(text_of(d.write("sau:wkey", "", std::string("Ann") + sep + "GREY" + sep + "1")),
              "Key GREY removed from Ann");
    EXPECT_FALSE(has(text_of(d.read("sau:gkey1", "Ann")), "GREY"));
    // Each change leaves two entries, one with the account concerned and one with the sysop who
    // did it, so both have to be written for every change.
    EXPECT_EQ(d.audit_since(), (std::vector<std::string>{"KARVEN AUDIT: Key [GREY] given to [Ann]",
                                                         "KARVEN AUDIT: Key [GREY] added by [Sysop]",
                                                         "KARVEN AUDIT: Key [GREY] removed from [Ann]",
                                                         "KARVEN AUDIT: Key [GREY] removed by [Sysop]"}));
    // Refusals: no such account, too few fields, a name too long for a key.
    const size_t entries = d.host.audit().size();
    for (const std::string &payload :
         {std::string("Nobody") + sep + "GREY" + sep + "1", std::string("Ann") + sep + "GREY",
          std::string("Ann") + sep + std::string(16, 'K') + sep + "0"}) {
        json r = d.write("sau:wkey", "", payload);
        EXPECT_EQ(r["status"], 0);
        EXPECT_EQ(text_of(r), "Error");
    }
    EXPECT_EQ(d.host.audit().size(), entries);
}

TEST(SysopRequests, PostingsOfCreditsAndDays)
{
    SysopDesk d;
    EXPECT_EQ(text_of(d.write("sau:ps", "Ann", {{"kind", "free"}, {"amount", 40}})), "<206|Ann|40>");
    EXPECT_EQ(free_of("Ann"), 40);
    EXPECT_EQ(text_of(d.write("sau:ps", "Ann", {{"kind", "paid"}, {"amount", 7}})), "<205|Ann|7>");
    // Ann starts with 5 paid credits and 3 days: 5 + 7 = 12 here, and 3 + 4 = 7 days below.
    EXPECT_EQ(paid("Ann"), 12);
    EXPECT_EQ(d.write("sau:ps", "Nobody", {{"kind", "paid"}, {"amount", 7}})["status"], 0);
    EXPECT_EQ(text_of(d.write("sau:pd", "Ann", "4")), "<207|Ann|4>");
    EXPECT_EQ(account("Ann").days_left, 7u);
    // Taking 8 from 7 days would go below zero; the posting is refused as a whole instead of
    // stopping at 0.
    json past = d.write("sau:pd", "Ann", "-8");
    EXPECT_EQ(past["status"], 0);
    EXPECT_EQ(account("Ann").days_left, 7u);
    EXPECT_EQ(text_of(d.write("sau:pd", "Nobody", "4")), "<258>");
    // The credits leave one entry each and the days two. The refused postings, including that of
    // -8 days, leave none.
    EXPECT_EQ(d.audit_since(), (std::vector<std::string>{"KARVEN AUDIT: FREE Credits posted by [Sysop]",
                                                         "KARVEN AUDIT: PAID Credits posted by [Sysop]",
                                                         "KARVEN AUDIT: User [Ann] posted [4] days",
                                                         "KARVEN AUDIT: [4] Days posted by [Sysop]"}));
}

TEST(SysopRequests, AClassSwitchKeepsTheDaysLeft)
{
    SysopDesk d({{104, "yes"}, {142, "no"}});
    d.host.add_class("GOLD");
    json a = d.write("sau:sw", "Ann", "GOLD");
    EXPECT_EQ(a["status"], 1);
    EXPECT_EQ(text_of(a), "<204|Ann|GOLD>");
    account_rec rec = account("Ann");
    EXPECT_STREQ(rec.class_name, "GOLD");
    EXPECT_EQ(rec.days_left, 3u);
    EXPECT_EQ(text_of(d.write("sau:sw", "Ann", "NOSUCH")), "<259|NOSUCH>");
    EXPECT_EQ(text_of(d.write("sau:sw", "Nobody", "GOLD")), "<258>");
}

TEST(SysopRequests, SuspendAndKillATerminalUser)
{
    SysopDesk d;
    d.host.add_user("Cid");
    const int cid = d.host.logon("Cid");
    d.host.take(cid);
    json su = d.write("sau:su", "Ann");
    EXPECT_EQ(su["status"], 1);
    EXPECT_TRUE(has(text_of(su), "<201>"));
    EXPECT_TRUE(account("Ann").account_flags & ACF_SUSPENDED);
    EXPECT_FALSE(d.host.on_line(d.ann));
    EXPECT_EQ(text_of(d.write("sau:su", "Nobody")), "Error");
    json kl = d.write("sau:kl", "Cid");
    EXPECT_EQ(kl["status"], 1);
    d.host.run();
    EXPECT_FALSE(d.host.on_line(cid));
    // Cid's account still exists, but he is no longer on line, so there is no channel left to
    // kill.
    EXPECT_EQ(text_of(d.write("sau:kl", "Cid")), "Error");
    // Each action leaves a pair of entries, and the two requests that answered "Error" are absent.
    EXPECT_EQ(d.audit_since(),
              (std::vector<std::string>{"Account Suspended: Userid ->Ann", "Account Suspended: Action by ->Sysop",
                                        "Channel Killed: User ->Cid", "Channel Killed: Action by ->Sysop"}));
}

TEST(SysopRequests, AProtectedAccountIsNotTagged)
{
    SysopDesk d;
    d.host.add_user("Guarded", {.account_flags = ACF_PROTECTED});
    json dl = d.write("sau:dl", "Guarded");
    EXPECT_EQ(dl["status"], 0);
    EXPECT_EQ(text_of(dl), "<197>");
    EXPECT_FALSE(account("Guarded").account_flags & ACF_TAGGED);
    EXPECT_TRUE(d.audit_since().empty());
}

TEST(SysopRequests, StatisticsAndUnbusy)
{
    SysopDesk d;
    EXPECT_TRUE(text_of(d.host.client_request(d.sysop, {{"op", "read"}, {"name", "sa:stat"}})).starts_with("<261|"));
    d.host.type(d.ann, "=B");
    // Asserted first, because clearing a mark that was never set would prove nothing.
    ASSERT_TRUE(usroff(d.ann)->channel_flags & CHF_BUSY);
    EXPECT_EQ(text_of(d.write("sau:ub", "Ann")), "<144|Ann>");
    EXPECT_FALSE(usroff(d.ann)->channel_flags & CHF_BUSY);
    EXPECT_EQ(d.write("sau:ub", "Nobody")["status"], 0);
}

// The chart's figures: each hour of the day summed over the days of the week,
// in all and since the snapshot, use rounded to minutes.
TEST(SysopRequests, HourlyUsageSumsTheDaysOfEachHour)
{
    TestHost host(host_options(2));
    // The tables are indexed by day of the week and then by hour. Clearing them first removes what
    // the logons of the test may have counted, so the sums below come from these cells alone.
    const auto set_cells = [](uint32_t calls_on_sunday, uint32_t seconds_on_monday) {
        std::memset(sv3->usage_seconds, 0, sizeof sv3->usage_seconds);
        std::memset(sv3->usage_counts, 0, sizeof sv3->usage_counts);
        sv3->usage_counts[0][9] = calls_on_sunday;
        sv3->usage_counts[6][9] = 3;
        sv3->usage_seconds[1][23] = seconds_on_monday;
        sv3->usage_seconds[5][23] = 29;
        sv3->usage_seconds[2][0] = 29;  // half a minute short: none
    };
    host.logon("Sysop");
    // At the snapshot hour 9 has 1 + 3 = 4 calls and hour 23 has 60 + 29 = 89 seconds.
    set_cells(1, 60);
    karven::host::write_statistics(*sv2, *sv3);
    karven::host::write_snapshot();
    host.restart();
    const int sysop = host.client_logon("Sysop", host.sysop_password());
    host.client_frames(sysop);
    // Hour 9 now has 2 + 3 = 5 calls, one more than before, and hour 23 has 120 + 29 = 149
    // seconds, 60 more. The 149 seconds round to 2 minutes and the 29 of hour 0 to none.
    set_cells(2, 120);  // a call and a minute since the snapshot
    const json hours = host.client_request(sysop, {{"op", "read"}, {"name", "sa:hours"}})["data"]["object"];
    ASSERT_EQ(hours.size(), 4u);
    for (const json &column : hours) ASSERT_EQ(column.size(), 24u);
    EXPECT_EQ(hours["calls"][9], 5);     // calls in all
    EXPECT_EQ(hours["minutes"][23], 2);  // 149 s of use
    EXPECT_EQ(hours["minutes"][0], 0);
    EXPECT_EQ(hours["calls_since_snapshot"][9], 1);
    EXPECT_EQ(hours["minutes_since_snapshot"][23], 1);
    // The sum over the day would catch a call that was counted in a second hour as well.
    int calls = 0;
    for (const json &cell : hours["calls"]) calls += cell.get<int>();
    EXPECT_EQ(calls, 5);
}

TEST(SysopRequests, APlainUserIsRefusedEverySysopRequest)
{
    Desk d;
    for (const char *name : {"sau:ub", "sau:su", "sau:dl", "sau:kl", "sau:pd", "sau:sw"})
        EXPECT_EQ(d.write(name, "1", "Ann")["type"], "refused") << name;
    // sau:ps gets a valid record of its own: with the text "1" it could be refused for the shape
    // of its payload, and the test would not show that the missing right is the reason.
    EXPECT_EQ(d.write("sau:ps", {{"kind", "paid"}, {"amount", 5}}, "Ann")["type"], "refused");
    EXPECT_EQ(d.read("sa:stat")["type"], "refused");
    EXPECT_EQ(d.read("sa:hours")["type"], "refused");
    EXPECT_EQ(paid("Ann"), 0);
}

// ---- information and lists ---------------------------------------------------------------

TEST(InfoRequests, AnotherUserOnLineOrNot)
{
    Desk d;
    std::vector<std::string> on = fields_of(d.read("sau:info", "Ann"));
    ASSERT_EQ(on.size(), 12u);
    EXPECT_EQ(on[0], "Ann");
    EXPECT_EQ(on[6], "M");
    d.host.add_user("Off");
    std::vector<std::string> off = fields_of(d.read("sau:info", "Off"));
    ASSERT_EQ(off.size(), 7u);
    EXPECT_EQ(off[3], "No information");
    EXPECT_EQ(text_of(d.read("sau:info", "Nobody")), "User not found");
}

TEST(InfoRequests, OwnAccountFields)
{
    Desk d({}, {.paid_credits = 120, .free_credits = 30, .days_left = 5});
    std::vector<std::string> f = fields_of(d.read("sau:ai"));
    // The length is given a lower bound and no exact value, which is why the two balances below
    // are read from the end of the answer.
    ASSERT_GE(f.size(), 14u);
    EXPECT_EQ(f[0], "Bob");
    EXPECT_EQ(f[9], "150");
    // Nothing is charged per minute: no hours and minutes.
    EXPECT_EQ(f[10], "");
    EXPECT_EQ(f[11], "");
    // The paid and the free credits close the reply.
    EXPECT_EQ(f[f.size() - 2], "120");
    EXPECT_EQ(f[f.size() - 1], "30");

    // After the charge is set Bob logs on anew, and the request goes out on that channel and not
    // on d.bob.
    d.host.configure({{"charge_per_minute", "2"}});
    const int bob = d.host.client_logon("Bob");
    f = fields_of(d.host.client_request(bob, {{"op", "read"}, {"name", "sau:ai"}, {"target", ""}, {"args", ""}}));
    ASSERT_GE(f.size(), 14u);
    EXPECT_EQ(f[10], "1");  // 150 credits at 2 a minute: 75 minutes
    EXPECT_EQ(f[11], "15");
}

TEST(InfoRequests, TheListsNameTheUsersOnLine)
{
    Desk d;
    std::vector<std::string> ids = fields_of(d.read("sa:sul"));
    EXPECT_NE(std::find(ids.begin(), ids.end(), "Ann"), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), "Bob"), ids.end());
    EXPECT_TRUE(has(text_of(d.read("sa:ulu")), "<210|"));
    EXPECT_TRUE(has(text_of(d.read("sa:ulq")), "<216>"));
    EXPECT_TRUE(has(text_of(d.read("sau:gchu")), "<192|Ann>"));
    EXPECT_TRUE(has(text_of(d.read("sa:rcl")), "<25"));
}

}  // namespace

namespace {

// No line end but "\n", no escape sequence, no control but the field
// separator and tab, anywhere in the texts a client was given.
void expect_plain(const std::vector<json> &frames)
{
    for (const json &f : frames) {
        // A text can sit in three places: data itself, as in a notice, data.text, as in a reply,
        // and text at the top of a frame.
        std::vector<std::string> texts;
        if (f.contains("data") && f["data"].is_string()) texts.push_back(f["data"]);
        if (f.contains("data") && f["data"].is_object() && f["data"].contains("text"))
            texts.push_back(f["data"]["text"]);
        if (f.contains("text")) texts.push_back(f["text"]);
        // The cast in the check matters where char is signed: the bytes of a UTF-8 letter would be
        // negative, thus below 0x20, and be taken for controls.
        for (const std::string &t : texts)
            for (const char c : t)
                EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t' && c != sep) << f.dump();
    }
}

}  // namespace

TEST(TextReplies, AClientIsGivenPlainLinesNotTheTerminalsLayout)
{
    TestHostOptions o = host_options(6);
    // With tags off the real wording with its line ends goes through the conversion, which a tag
    // like "<192|Ann>" would not exercise.
    o.tagged_messages = false;
    TestHost host(o);
    const int ann = on_line(host, "Ann");
    const int sysop = host.client_logon("Sysop", host.sysop_password());
    std::vector<json> seen = host.client_frames(sysop);
    // ask keeps the reply and then everything that reached the sysop along with it, so that the
    // last check covers both.
    auto ask = [&](const char *op, const std::string &name, const std::string &target = "", json payload = nullptr) {
        json r = host.client_request(sysop, {{"op", op}, {"name", name}, {"target", target}, {"payload", payload}});
        seen.push_back(r);
        for (json &f : host.client_frames(sysop)) seen.push_back(f);
        return r;
    };
    // Text replies formatted into the output buffer, one of a list (rsptmp), fields.
    EXPECT_EQ(ask("read", "sau:gchu")["data"]["text"], "Users on chat channel 1:\n  Ann\n  Sysop\n");
    for (const char *name : {"sa:ch", "sa:stat", "sa:rcl", "sa:ulu", "sa:ulq", "sau:cda", "sau:info"})
        EXPECT_EQ(ask("read", name, "Ann")["type"], "reply") << name;
    EXPECT_EQ(ask("write", "sau:ub", "Ann", "")["data"]["text"], "Ann is not marked busy now.\n");
    // Packets: join texts, a chat line, a note's arrival, a logoff notice.
    ask("write", "sau:cch", "", "3");
    host.type(ann, "=T 3");
    host.type(ann, "!hello there");
    host.type(ann, "=Sysop a note");
    host.hangup(ann);
    for (json &f : host.client_frames(sysop)) seen.push_back(f);
    // Without this flag the loop would pass also if no notice came at all.
    bool logoff_seen = false;
    for (const json &f : seen)
        if (f.value("header", "") == "sau=Sysop;:not") {
            // The count is taken after Ann has gone: one user, the sysop, remains.
            EXPECT_EQ(f["data"], "*** Ann has logged off.  (1 on line)\n");
            logoff_seen = true;
        }
    EXPECT_TRUE(logoff_seen);
    expect_plain(seen);
}
