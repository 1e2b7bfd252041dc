// The text variables, seen through a list line whose text is made of them:
// each list line is formatted with the other-user globals on the user it
// describes.
#include <toml++/toml.h>

#include <fstream>
#include <sstream>

#include "core/preferences.h"
#include "tests/module/core_support.h"

using namespace core_test;

namespace {

// The tests turn message 212 into a template of variables between bars, let Rex list the users
// with =U and split the line about one user back into fields. A Field value is the position of its
// variable in this text, so both must keep the same order. Tests change the logged-on users' data
// in memory first and call list_for afterwards, because the line is formatted from what it finds
// then.
const char *const all_variables =
    "[${ZBTLHEX}|${ZBTLDEC}|${ZBTOUID}|${ZBTOMOD}|${ZBTOSEX}|${ZBTOAGE}|${ZBTOCLS}|${ZBTOMIN}|${ZBTOMINT}|"
    "${ZBTOUSRHDL}|${ZBTOUSRAD1}|${ZBTOUSRAD2}|${ZBTUBUSY}|${ZBTUSYSOP}|${ZBTOBAUD}|${ZBTOCOLOR}|"
    "${ZBTOSCOL}|${ZBTUSRHDL}|${ZBT_GC}|${ZBT_GCC}]\n";

enum Field {
    lhex,
    ldec,
    ouid,
    omod,
    osex,
    oage,
    ocls,
    omin,
    omint,
    ousrhdl,
    ousrad1,
    ousrad2,
    ubusy,
    usysop,
    obaud,
    ocolor,
    oscol,
    usrhdl,
    gc,
    gcc,
    // Must stay last: its value, 20, is the number of fields a complete line has.
    field_count
};

// Gives message 212 (a visible user of the online list) the text `text`.
void set_list_line(TestHost &host, const std::string &text)
{
    std::filesystem::path mcv = host.data_dir() / "KARVEN1.MCV";
    toml::table root = toml::parse_file(mcv.string());
    root["msg"].as_table()->get("212")->as_table()->insert_or_assign("en", text);
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the restart reads it.
    std::ofstream(mcv, std::ios::trunc) << root;
    host.restart();
}

// The fields of the list line that describes `id`.
std::vector<std::string> fields_for(const std::string &out, const std::string &id)
{
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        size_t open = line.find('[');
        // With the bars around it the id must fill a whole field: the handle in "|Captain Fay|"
        // does not match "|Fay|".
        if (open == std::string::npos || !has(line, "|" + id + "|")) continue;
        // The last ']' ends the body, and a '[' inside a colour code does no harm because the
        // first one in the line was taken.
        std::string body = line.substr(open + 1, line.rfind(']') - open - 1);
        std::vector<std::string> f;
        size_t start = 0;
        // Empty fields are kept so that later positions hold: "a||b" gives "a", "" and, from the
        // push after the loop, "b".
        for (size_t bar; (bar = body.find('|', start)) != std::string::npos; start = bar + 1)
            f.push_back(body.substr(start, bar - start));
        f.push_back(body.substr(start));
        if (f.size() == field_count) return f;
    }
    // An empty result fails the size check the tests make before they index the fields.
    return {};
}

// Each test gets a new host with three users on line: Fay has a handle and sex F, Max holds the
// key VIP and has no preferences stored, and Rex reads the list.
class TextVariables : public ::testing::Test {
protected:
    TextVariables()
        : host(host_options(4, {{122, "VIP"}, {123, "[1;33m"}, {124, "NOSUCHKEY"}, {134, "[1;35m"}, {135, "[1;36m"}}))
    {
        set_list_line(host, all_variables);
        user_prefs p = prefs_record("Fay");
        std::strcpy(p.handle, "Captain Fay");
        TestAccount woman;
        woman.sex = 'F';
        host.add_user("Fay", woman);
        store_prefs(p);
        fay = host.logon("Fay");
        TestAccount vip;
        vip.keys = {"VIP"};
        host.add_user("Max", vip);
        max = host.logon("Max");
        TestAccount reader;
        reader.ansi = true;
        user_prefs own = prefs_record("Rex");
        std::strcpy(own.handle, "T. Rex");
        host.add_user("Rex", reader);
        store_prefs(own);
        rex = host.logon("Rex");
        // Drops Rex's logon output, so the first list_for sees the listing alone.
        host.take(rex);
    }

    std::vector<std::string> list_for(const std::string &id)
    {
        host.type(rex, "=U");
        return fields_for(host.take(rex), id);
    }

    TestHost host;
    int fay = -1, max = -1, rex = -1;
};

TEST_F(TextVariables, DescribeTheOtherUser)
{
    // Ten tells the two number formats apart: "0A" in hexadecimal, "10" in decimal.
    channel[fay] = 10;
    account_rec *a = uacoff(fay);
    a->sex = 'f';
    a->age = 200;
    usroff(fay)->call_time = 7;
    // One second short of an hour shows that minutes are rounded down: 3599 / 60 gives 59.
    a->time_used = 3599;
    usroff(fay)->connection_rate = 2400;
    usroff(fay)->channel_flags |= CHF_BUSY | CHF_SYSOP;
    std::strcpy(a->address_line_4, "Elm Road 12-345");
    std::vector<std::string> f = list_for("Fay");
    ASSERT_EQ(f.size(), static_cast<size_t>(field_count));
    EXPECT_EQ(f[lhex], "0A");
    EXPECT_EQ(f[ldec], "10");
    EXPECT_EQ(f[osex], "?") << "only upper-case F and M are sexes";
    EXPECT_EQ(f[oage], "200");
    EXPECT_EQ(f[ocls], std::string(a->class_name));
    // 7 / 4 is 1.75, and the part minute is dropped.
    EXPECT_EQ(f[omin], "1") << "7 quarter minutes";
    EXPECT_EQ(f[omint], "59");
    EXPECT_EQ(f[ousrhdl], "Captain Fay");
    EXPECT_EQ(f[ousrad1], "Elm Road ") << "a trailing number goes, the blank before it stays";
    EXPECT_EQ(f[ousrad2], "Elm Road 12-345");
    EXPECT_EQ(f[ubusy], "Busy");
    EXPECT_EQ(f[usysop], "SYSOP");
    EXPECT_EQ(f[obaud], "2400");
    EXPECT_EQ(f[ocolor], "") << "Fay holds none of the colour keys";
    EXPECT_EQ(f[oscol], "\x1b[1;35m") << "every byte but M takes option 134";
    EXPECT_EQ(f[usrhdl], "T. Rex") << "the reader's own handle";
    EXPECT_EQ(f[gc], "=");
    EXPECT_EQ(f[gcc], "!");
}

TEST_F(TextVariables, KeyColourSexColourAndAddressesThatStayWhole)
{
    // The text ends in a letter, so nothing is cut despite the digits and hyphen before it.
    std::strcpy(uacoff(max)->address_line_4, "Route 66-A");
    std::vector<std::string> f = list_for("Max");
    ASSERT_EQ(f.size(), static_cast<size_t>(field_count));
    EXPECT_EQ(f[osex], "M");
    // Max holds VIP, the key named by option 122, and so gets the colour of option 123.
    EXPECT_EQ(f[ocolor], "\x1b[1;33m");
    EXPECT_EQ(f[oscol], "\x1b[1;36m");
    EXPECT_EQ(f[ousrad1], "Route 66-A");
    EXPECT_EQ(f[ousrhdl], "") << "no handle stored";
    EXPECT_EQ(f[ubusy], "");
    EXPECT_EQ(f[usysop], "");
    EXPECT_EQ(f[omin], "0");
}

TEST_F(TextVariables, AnAddressThatIsOnlyANumberBecomesEmpty)
{
    // With digits alone, the cut has to stop at the start of the text.
    std::strcpy(uacoff(max)->address_line_4, "12345");
    std::vector<std::string> f = list_for("Max");
    ASSERT_EQ(f.size(), static_cast<size_t>(field_count));
    EXPECT_EQ(f[ousrad1], "");
}

// The module's name from the module table; the host's main menu in the
// reader's words (message 540).
TEST_F(TextVariables, TheModuleNameComesFromTheModuleTable)
{
    ASSERT_EQ(usroff(max)->module_number, 0u);
    std::vector<std::string> f = list_for("Max");
    ASSERT_EQ(f.size(), static_cast<size_t>(field_count));
    EXPECT_EQ(f[omod], "<540>");
    // karven_module() gives -1 when the module is not loaded, which the cast would turn into a
    // huge index for the lookup below.
    usroff(max)->module_number = static_cast<uint32_t>(karven_module());
    f = list_for("Max");
    EXPECT_EQ(f[omod], std::string(module[usroff(max)->module_number]->descrp));
}

}  // namespace
