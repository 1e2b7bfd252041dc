// Every text of the shipped message files fits an 80-column screen: each
// message, in every language, filled with the widest values its conversions
// and text variables take, has no line longer than 79 columns (a terminal
// wraps at the 80th).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "server/common/embedded_data.h"
#include "server/messages/message_file.h"
#include "server/messages/message_service.h"
#include "server/testhost/test_host.h"

namespace {

namespace mcv = karven::host::mcv;

constexpr std::size_t widest_line = 79;

mcv::File shipped(std::string_view name)
{
    for (const karven::host::EmbeddedFile *f = karven::host::embedded_files; f->name != nullptr; ++f)
        if (name == f->name) return mcv::parse_file(f->name, std::string_view(f->bytes, f->size));
    ADD_FAILURE() << "the default data folder has no " << name;
    return {};
}

// What the programs fill in, at its widest.
constexpr int id = 29;           // a user id, a handle, a word as typed
constexpr int module_name = 24;  // a module's description
constexpr int name15 = 15;       // a key, a class, a language name
constexpr int amount = 11;       // a 32-bit number as text ("-2147483648")
constexpr int date = 8;          // MM/DD/YY
constexpr int time = 8;          // HH:MM:SS
constexpr int duration = 18;     // "2147483647 minutes", "UNLIMITED"
constexpr int logon_message = 38;
constexpr int channel = 4;    // a channel number, users on line (up to 1024)
constexpr int count = 5;      // minutes of a call, a chat channel, a note number
constexpr int free_text = 0;  // a line the user typed: the terminal wraps it

// Widths of the conversions of the messages that take other values than a
// user id for a text and the number with the most digits, in the order of
// their conversions.
const std::map<std::string, std::map<int, std::vector<int>>> widths = {
    {"KARVEN1.MCV",
     {
         {174, {duration, duration, duration}},
         {175, {duration, duration}},
         {176, {amount, amount}},
         {177, {amount}},
         {178, {amount}},
         {180, {id, id, date, time + 1 + date, name15, duration, 1, duration, module_name, amount, channel, 26}},
         {181, {id, id, date, time + 1 + date, name15, duration, 1}},
         {183, {id,     name15, name15, amount, id,     10,   id, 10,       id,   3, id,
                name15, date,   9,      date,   name15, time, 3,  duration, date, 6}},
         {187, {amount}},
         {191, {count}},
         {194, {id, count}},
         {202, {id, name15}},
         {203, {id, name15}},
         {204, {id, name15}},
         {205, {id, amount}},
         {206, {id, amount}},
         {207, {id, 6}},
         {208, {id, free_text}},
         {210, {time, date}},
         {213, {3}},
         {214, {3}},
         {220, {channel}},
         {221, {channel}},
         {223, {time, date}},
         {225, {2, name15, 47}},
         {228, {logon_message}},
         {231, {id, logon_message, channel}},
         {232, {id, channel}},
         {233, {id, channel}},
         {234, {count, id, date, time}},
         {235, {free_text}},
         {256, {id, 1, time, time, count}},
         {261, {amount, amount, amount, amount, amount, amount, amount, amount, amount}},
         {268, {id, module_name}},
         {269, {id, module_name}},
         {270, {free_text}},
         {272, {id, 3}},
         {279, {1, 69}},
         {280, {1}},
         {281, {1}},
         {286, {amount}},
         {287, {amount}},
         {295, {amount}},
         {297, {id, amount}},
         {301, {1, amount}},
         {402, {module_name}},
         {499, {id, count}},
         {532, {amount, amount, amount}},
         {403, {9, 4}},
         {404, {3}},
         {405, {2}},
         {406, {2}},
     }},
    {"HOST.MCV",
     {
         {54, {channel, id, module_name}},
         {55, {count}},
         {59, {2, name15, 47}},
         {60, {name15}},
         {61, {name15}},
         {65, {module_name}},
         {66, {module_name}},
         {69, {name15}},
         {200, {amount}},
         {201, {amount}},
         {220, {count}},
         {222, {2}},
         {243, {id, free_text}},
     }},
};

// A conversion filled with a value of `width` characters, or (width -1)
// with a user id for a text and the number with the most digits.
std::string widest(const mcv::Segment &s, int width)
{
    const bool text = s.kind == mcv::ArgKind::string_arg || s.kind == mcv::ArgKind::char_arg;
    std::string value;
    if (width >= 0)
        value.assign(static_cast<std::size_t>(width), text ? 'W' : '9');
    else if (s.kind == mcv::ArgKind::string_arg)
        value.assign(id, 'W');
    else if (s.kind == mcv::ArgKind::char_arg)
        value = "W";
    else if (s.bare.back() == 'd' || s.bare.back() == 'i')
        value = "-2147483648";  // the host's numbers are 32 bits wide
    else
        value = s.bare.back() == 'u' ? "4294967295" : "FFFFFFFF";
    // The conversion's flags and width, applied to the value as a text; a
    // number's precision is its least digits, which the value has.
    std::string spec = s.text;
    spec.erase(spec.find_last_not_of("lsdiuxXc") + 1);
    if (const std::size_t dot = spec.find('.'); dot != std::string::npos && !text) spec.erase(dot);
    spec += 's';
    char buf[1100];
    std::snprintf(buf, sizeof buf, spec.c_str(), value.c_str());
    return buf;
}

// The widest each text variable gives (ANSI colours take no column).
const std::map<std::string, std::size_t> variable_widths = {
    {"ZBT_GC", 1},   {"ZBT_GCC", 1},     {"ZBTLHEX", 2},    {"ZBTLDEC", 4},     {"ZBTOUID", 29},
    {"ZBTOMOD", 24}, {"ZBTOSEX", 1},     {"ZBTOAGE", 3},    {"ZBTOCLS", 15},    {"ZBTOMIN", 4},
    {"ZBTOMINT", 7}, {"ZBTOUSRHDL", 29}, {"ZBTUSRHDL", 29}, {"ZBTOUSRAD1", 29}, {"ZBTOUSRAD2", 29},
    {"ZBTUBUSY", 4}, {"ZBTUSYSOP", 5},   {"ZBTOBAUD", 6},   {"ZBTOCOLOR", 0},   {"ZBTOSCOL", 0},
};

std::string filled(const mcv::Text &text, const std::vector<int> &arg_widths)
{
    std::string out;
    std::size_t arg = 0;
    for (const mcv::Segment &s : text.segments) {
        switch (s.type) {
        case mcv::Segment::Type::literal:
            out += s.text;
            break;
        case mcv::Segment::Type::conversion:
            out += widest(s, arg < arg_widths.size() ? arg_widths[arg] : -1);
            ++arg;
            break;
        case mcv::Segment::Type::variable: {
            auto it = variable_widths.find(s.text);
            EXPECT_NE(it, variable_widths.end()) << "unknown text variable " << s.text;
            const std::size_t value = it == variable_widths.end() ? 0 : it->second;
            const std::size_t pad = static_cast<std::size_t>(s.width < 0 ? -s.width : s.width);
            out += std::string(std::max(value, pad), 'W');
            break;
        }
        }
    }
    return karven::host::strip_ansi(out);
}

// Columns a line takes: UTF-8 continuation bytes take none.
std::size_t columns(std::string_view line)
{
    std::size_t n = 0;
    for (unsigned char c : line)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

TEST(TextWidths, EveryShippedTextFitsEightyColumns)
{
    for (const char *name : {"KARVEN1.MCV", "HOST.MCV"}) {
        const mcv::File file = shipped(name);
        ASSERT_FALSE(file.messages.empty()) << name;
        const auto &table = widths.at(name);
        for (const auto &[number, message] : file.messages) {
            const auto listed = table.find(number);
            const std::vector<int> defaults;
            for (const auto &[language, text] : message.texts) {
                const std::string out = filled(text, listed == table.end() ? defaults : listed->second);
                std::size_t start = 0;
                for (;;) {
                    const std::size_t end = out.find_first_of("\r\n", start);
                    const std::string_view line(out.data() + start,
                                                (end == std::string::npos ? out.size() : end) - start);
                    EXPECT_LE(columns(line), widest_line)
                        << name << " msg." << number << " " << language << ": \"" << line << "\"";
                    if (end == std::string::npos) break;
                    start = end + 1;
                }
            }
        }
    }
}

// ---- lists whose columns line up, with the shipped texts ----------------------------

namespace lists {

using karven::test::TestHost;
using karven::test::TestHostOptions;

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        out.push_back(text.substr(at, nl - at));
    if (at < text.size()) out.push_back(text.substr(at));
    return out;
}

// The line that contains `what`, or "".
std::string line_with(const std::string &text, const std::string &what)
{
    for (const std::string &l : lines_of(text))
        if (l.find(what) != std::string::npos) return l;
    return "";
}

TestHostOptions shipped_texts()
{
    TestHostOptions o;
    o.channels = 4;
    o.tagged_messages = false;
    return o;
}

bool has_text(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

TEST(TextWidths, TheColumnsOfTheQuickListAndTheRecentCallersLineUp)
{
    for (const char *language : {"1", "2"}) {  // English, German
        SCOPED_TRACE(language);
        TestHost host(shipped_texts());
        host.add_user("Al");
        host.add_user("Bernadette Longname", {.sex = 'F'});
        const int al = host.logon("Al");
        const int bern = host.logon("Bernadette Longname");
        host.type(al, std::string("=L ") + language);
        host.take(al);

        host.type(al, "=Q");
        const std::string q = host.take(al);
        const std::string heading = line_with(q, language[0] == '1' ? "Where" : "Wo");
        const std::size_t where = heading.find(language[0] == '1' ? "Where" : "Wo");
        const std::size_t id_column = heading.find("User-ID");
        ASSERT_NE(where, std::string::npos) << q;
        for (const char *id : {"Al", "Bernadette Longname"}) {
            const std::string row = line_with(q, id);
            EXPECT_EQ(row.find(id), id_column) << q;
            EXPECT_NE(row.find_first_not_of(' ', row.find(id) + std::strlen(id)), std::string::npos) << row;
            EXPECT_EQ(row.find_first_not_of(' ', row.find(id) + std::strlen(id)), where) << q;
        }
        // The main menu in the reader's words.
        EXPECT_TRUE(has_text(line_with(q, "Al "), language[0] == '1' ? "main menu" : "Hauptmenü")) << q;
        // The host's own who list names and places its columns the same.
        host.type(al, "w");
        const std::string w = host.take(al);
        EXPECT_EQ(line_with(w, language[0] == '1' ? "Where" : "Wo"), heading) << w;
        auto trimmed = [](std::string l) { return l.erase(l.find_last_not_of(' ') + 1); };
        EXPECT_EQ(trimmed(line_with(w, "Bernadette Longname")), trimmed(line_with(q, "Bernadette Longname"))) << w << q;

        host.hangup(bern);
        host.type(al, "=RC");
        const std::string rc = host.take(al);
        const std::string head = line_with(rc, language[0] == '1' ? "Recent callers" : "Letzte Anrufer");
        std::string row;
        for (const std::string &l : lines_of(rc))
            if (l.rfind("Bernadette Longname", 0) == 0) row = l;
        ASSERT_FALSE(row.empty()) << rc;
        // The logon and logoff times start under "On"/"An" and "Off"/"Ab",
        // the minutes end under the end of their heading.
        const std::size_t on = head.find(language[0] == '1' ? " On " : " An ") + 1;
        const std::size_t off = head.find(language[0] == '1' ? " Off " : " Ab ") + 1;
        EXPECT_EQ(row.find(':') - 2, on) << rc;
        EXPECT_EQ(row.find(':', on + 8) - 2, off) << rc;
        EXPECT_EQ(row.find_last_not_of(' '), head.find_last_not_of(' ')) << rc;
    }
}

TEST(TextWidths, TheCalendarAndTheUnitsAreInTheUsersLanguage)
{
    TestHost host(shipped_texts());
    host.add_user("Ute");
    const int ute = host.logon("Ute");
    host.type(ute, "=L 2");
    host.take(ute);
    host.set_clock(2027, 2, 3, 10, 0);
    host.type(ute, "=CL");
    const std::string cal = host.take(ute);
    EXPECT_NE(cal.find("Februar 2027"), std::string::npos) << cal;
    // The names stand over the dates: " SO  MO ..." over "  1   2 ...".
    EXPECT_NE(cal.find(" SO  MO  DI  MI  DO  FR  SA"), std::string::npos) << cal;
    host.type(ute, "=I ute");
    const std::string info = host.take(ute);
    EXPECT_NE(info.find("<1 Minute"), std::string::npos) << info;
    EXPECT_EQ(info.find("minute"), std::string::npos) << info;
}

// A newcomer's first screen tells him how to reach the global commands, with
// the prefixes as the sysop set them.
TEST(TextWidths, TheMainMenuShowsThePrefixesAsConfigured)
{
    TestHostOptions o = shipped_texts();
    o.options = {{86, "/"}, {87, "@"}, {88, "%"}};
    TestHost host(o);
    host.add_user("Newbie");
    const int n = host.logon("Newbie");
    const std::string menu = host.take(n);
    EXPECT_NE(menu.find("Main menu\n"), std::string::npos) << menu;
    EXPECT_NE(menu.find("  /H          lists them; /H /QN explains one"), std::string::npos) << menu;
    EXPECT_NE(menu.find("  %text       says text on your chat channel (/T n chooses one)"), std::string::npos) << menu;
    EXPECT_NE(menu.find("  @           alone: who is on line"), std::string::npos) << menu;
    EXPECT_LT(menu.find("alone: who is on line"), menu.find("Main menu (? for help): ")) << menu;
    host.type(n, "?");
    EXPECT_NE(host.take(n).find("/H /QN explains one"), std::string::npos) << "and with the menu again";
}

}  // namespace lists

}  // namespace
