// LU through the in-process test host with tagged messages: the field texts
// of message 183, the key lists, the marks of an off-line account, the age
// rule and the password mask.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "module_api/host.h"
#include "server/accounts/account_service.h"
#include "tests/module/core_support.h"
#include "tests/module/sysop_support.h"

using namespace core_test;
using sysop_test::exchange;
using sysop_test::without_prompt;

namespace {

// The 21 arguments of message 183, split at its tag's separators.
std::vector<std::string> fields_183(const std::string &out)
{
    // Without message 183 in the output the result is empty, not one blank field, so a size check
    // against 21 also catches a lookup that was refused.
    const size_t start = out.find("<183|");
    if (start == std::string::npos) return {};
    std::vector<std::string> fields;
    std::string field;
    // A word of the message file inside a field is a tag of its own ("<493>").
    int depth = 0;
    // Starts behind the five characters of "<183|" and ends at the first '>' outside a nested tag:
    // "<183|a|<493>|b>" gives "a", "<493>" and "b". The key lists and marks printed after message
    // 183 are thereby left out.
    for (size_t i = start + 5; i < out.size() && !(out[i] == '>' && depth == 0); ++i) {
        if (out[i] == '<') ++depth;
        if (out[i] == '>') --depth;
        // Only a separator at depth 0 splits. One inside a nested tag belongs to that tag's own
        // arguments and stays in the field, so it cannot shift the positions after it.
        if (out[i] == '|' && depth == 0) {
            fields.push_back(field);
            field.clear();
        } else {
            field += out[i];
        }
    }
    // The last field is ended by the closing '>' and not by a separator, so it has to be added
    // here, even when it is empty.
    fields.push_back(field);
    return fields;
}

// Positions in the result of fields_183, counted from 0, so sex is 20 and the size 21. The order
// has to follow the arguments of message 183: a name moved or inserted here makes every later one
// read the wrong field.
enum Field {
    address_1,
    class_name,
    short_line,
    credits,
    address_2,
    counter_1,
    address_3,
    counter_2,
    address_4,
    age,
    address_5,
    password,
    created,
    days,
    last_use,
    computer,
    last_seen,
    ansi,
    minutes,
    birth_date,
    sex
};

// Loads the stored record, lets the callback alter it and stores it whole. A failed ASSERT leaves
// only this function: nothing is stored then, but the calling test runs on with its failure noted.
template <typename Change>
void change_account(const std::string &id, Change change)
{
    account_rec rec{};
    ASSERT_TRUE(karven::host::load_account(id, rec));
    change(rec);
    ASSERT_TRUE(karven::host::store_account(rec));
}

// A host with the Sysop already logged on. The host member must stay declared before sysop,
// because members are initialised in that order and the logon needs the host.
struct Lookup {
    TestHost host;
    int sysop;
    explicit Lookup(std::map<int, std::string> options = {})
        : host(host_options(4, std::move(options))), sysop(host.logon("Sysop"))
    {
        // Drops the logon output, so that the first lookup's text begins with its own answer.
        host.take(sysop);
    }
    std::string lu(const std::string &id) { return exchange(host, sysop, "=LU " + id); }
};

TEST(Lookup, OffLineAccountFieldsInOrder)
{
    Lookup l;
    l.host.add_user("Bob Smith", {.paid_credits = 40, .free_credits = 2, .sex = 'F', .ansi = true, .days_left = 9});
    change_account("Bob Smith", [](account_rec &r) {
        std::strcpy(r.address_line_1, "1 Main St");
        std::strcpy(r.address_line_5, "Fifth");
        std::strcpy(r.short_line, "hello");
        std::memcpy(r.birth_date, "05/06/71", 9);
        r.age = 33;
        r.counter_1 = 7;
        r.counter_2 = 8;
        r.time_used = 120;
        r.system_type = 1;
    });
    const std::string out = l.lu("Bob Smith");
    EXPECT_TRUE(out.starts_with("<182|Bob Smith><183|")) << out;
    const std::vector<std::string> f = fields_183(out);
    ASSERT_EQ(f.size(), 21u) << out;
    EXPECT_EQ(f[address_1], "1 Main St");
    EXPECT_EQ(f[class_name], "NEWUSER");
    EXPECT_EQ(f[short_line], "hello");
    EXPECT_EQ(f[credits], "42");
    EXPECT_EQ(f[counter_1], "7");
    EXPECT_EQ(f[counter_2], "8");
    EXPECT_EQ(f[address_5], "Fifth");
    // Off line: the stored age, not one computed from the birth date.
    EXPECT_EQ(f[age], "33");
    EXPECT_EQ(f[password], "*********");
    EXPECT_EQ(f[created], "01/03/27");
    EXPECT_EQ(f[days], "<493>");
    EXPECT_EQ(f[computer], "IBM PC");
    // No preference record yet: the time now.
    EXPECT_EQ(f[last_seen], "12:00:00");
    EXPECT_EQ(f[ansi], "ON");
    EXPECT_EQ(f[minutes], "2 <491>");
    EXPECT_EQ(f[birth_date], "05/06/71");
    EXPECT_EQ(f[sex], "<546>");  // in the reader's language
}

TEST(Lookup, MinutesAndComputerTexts)
{
    struct Case {
        uint32_t seconds;
        uint8_t system_type;
        const char *minutes, *computer;
    } cases[] = {{59, 0, "<489>", "Terminal"},    {60, 7, "1 <490>", "CP/M system"}, {119, 2, "1 <490>", "Apple Mac"},
                 {120, 3, "2 <491>", "Apple ]["}, {3600, 8, "60 <491>", "NONE"},     {0, 255, "<489>", "NONE"}};
    Lookup l;
    l.host.add_user("Bob");
    for (const Case &c : cases) {
        change_account("Bob", [&](account_rec &r) {
            r.time_used = c.seconds;
            r.system_type = c.system_type;
        });
        const std::vector<std::string> f = fields_183(l.lu("Bob"));
        ASSERT_EQ(f.size(), 21u);
        EXPECT_EQ(f[minutes], c.minutes) << c.seconds;
        EXPECT_EQ(f[computer], c.computer) << int(c.system_type);
        EXPECT_EQ(f[ansi], "OFF");
        EXPECT_EQ(f[sex], "<545>");
    }
}

TEST(Lookup, DaysLeftOfALimitedClass)
{
    Lookup l;
    l.host.add_class("LIMITED", 0, {"USER"});
    {
        // The limit is written straight into the class record. The record must be acquired before
        // dfaUpdate can rewrite it, and dfaRstBlk brings back the file block that was current
        // before.
        class_rec cls{};
        dfaSetBlk(clsbb);
        ASSERT_TRUE(dfaAcqLock(&cls, "LIMITED", 0, DFA_EQUAL, 0));
        cls.day_limit = 30;
        dfaUpdate(&cls);
        dfaRstBlk();
    }
    l.host.add_user("Bob", {.class_name = "LIMITED", .days_left = 12});
    // Ann has the same 12 days in the default class, so only the class can make the two answers
    // differ.
    l.host.add_user("Ann", {.days_left = 12});
    EXPECT_EQ(fields_183(l.lu("Bob"))[days], "12");
    EXPECT_EQ(fields_183(l.lu("Ann"))[days], "<493>");
}

TEST(Lookup, KeysMarksAndTheirOrder)
{
    Lookup l;
    l.host.add_user("Bob",
                    {.keys = {"ALPHA", "BRAVO", "CHARLIE", "DELTA"}, .account_flags = ACF_TAGGED | ACF_SUSPENDED});
    const std::string out = l.lu("Bob");
    // Four keys fill one line, the fourth ended by the line end alone.
    const std::string keys = "ALPHA            BRAVO            CHARLIE          DELTA           \n";
    const std::string class_keys = "USER            \n";
    const size_t at = out.find("<545>>", out.find("<183|")) + 6;
    EXPECT_EQ(out.substr(at), keys + "<184>" + class_keys + "<185><186>") << out;
}

TEST(Lookup, FiveKeysMakeTwoLinesAndLongNamesAreCut)
{
    Lookup l;
    l.host.add_user("Bob", {.keys = {"K1", "K2", "K3", "K4", "FIFTEENCHARSXYZ"}});
    l.host.add_user("Nokeys");
    std::string out = l.lu("Bob");
    const std::string pad14(14, ' ');
    // Each name is padded to 16 columns, with one more blank when another key follows. K4 keeps
    // that blank before the line end because a fifth key comes after it; the last key has none.
    const std::string expected =
        "K1" + pad14 + " K2" + pad14 + " K3" + pad14 + " K4" + pad14 + " \n" + "FIFTEENCHARSXYZ \n<184>";
    EXPECT_TRUE(has(out, expected)) << out;

    // No keys of his own: the list prints nothing, the messages around it stay.
    out = l.lu("Nokeys");
    EXPECT_TRUE(has(out, "><184>USER")) << out;
    EXPECT_FALSE(has(out, "<185>"));
}

TEST(Lookup, OnLineUserLiveValuesNoMarksAndTheAgeRule)
{
    Lookup l;
    l.host.add_user("Bob", {.account_flags = ACF_TAGGED | ACF_SUSPENDED});
    change_account("Bob", [](account_rec &r) {
        std::memcpy(r.birth_date, "12/31/80", 9);
        r.age = 99;
        // Takes the suspension off again, since a suspended account is refused at logon. The tag
        // stays, so that the missing <185> below is due to Bob being on line. The age of 99 set
        // above cannot be mistaken for a computed one.
        r.account_flags = ACF_TAGGED;
    });
    l.host.set_clock(2027, 12, 30, 10, 0);
    int bob = l.host.logon("Bob");
    std::string out = l.lu("bob");
    std::vector<std::string> f = fields_183(out);
    ASSERT_EQ(f.size(), 21u) << out;
    // The birthday has not come yet on December 30.
    EXPECT_EQ(f[age], "46");
    EXPECT_FALSE(has(out, "<185>")) << out;

    l.host.set_clock(2027, 12, 31, 10, 0);
    EXPECT_EQ(fields_183(l.lu("bob"))[age], "47");
    // The live copy: its credits move while the file is not read.
    uacoff(bob)->credits = 1234;
    EXPECT_EQ(fields_183(l.lu("bob"))[credits], "1234");

    // A birth date that does not hold three numbers leaves the stored byte.
    std::memcpy(uacoff(bob)->birth_date, "unknown", 8);
    EXPECT_EQ(fields_183(l.lu("bob"))[age], "99");

    // After the last hang-up the stored logoff time is the last seen.
    l.host.set_clock(2027, 12, 31, 18, 30);
    // The clock is moved before the hang-up because the logoff time is taken from it. Off line
    // again, Bob also shows the mark of his tag.
    l.host.hangup(bob);
    out = l.lu("bob");
    EXPECT_EQ(fields_183(out)[last_seen], "18:30:00");
    EXPECT_TRUE(has(out, "<185>")) << out;
}

TEST(Lookup, PasswordsAreMaskedEvenForTheKeyHolderWithOption133Off)
{
    for (const char *hide : {"no", "yes"}) {
        Lookup l({{133, hide}, {47, "SYSOP"}});
        l.host.add_user("Bob", {.password = "visible"});
        const std::string out = l.lu("Bob");
        // Seven letters give nine stars, so the mask does not tell the length either. The next
        // check covers the whole answer, not just this field.
        EXPECT_EQ(fields_183(out)[password], "*********") << hide;
        EXPECT_FALSE(has(out, "visible")) << hide;
    }
}

TEST(Lookup, UnknownMissingAndOverlongIds)
{
    Lookup l;
    EXPECT_TRUE(has(l.lu("Nobody"), "<258>"));
    // Typed directly, because lu() would put a blank after the command.
    l.host.type(l.sysop, "=LU");
    EXPECT_TRUE(has(l.host.take(l.sysop), "<399><312>"));
    // Thirty characters are too long for an id and get the usage, where a possible but unknown id
    // gets 258.
    EXPECT_TRUE(has(l.lu(std::string(30, 'x')), "<399><312>"));
}

}  // namespace
