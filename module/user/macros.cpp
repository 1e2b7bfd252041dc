// Personal commands: ten stored command lines (M0..M9, ML), the language
// (L), the logon message others see in the logon notice (LM), and a calendar
// of the current month (CL).
#include <cstdlib>
#include <cstring>

#include "core/command_help.h"
#include "core/messages.h"
#include "core/options.h"
#include "core/startup.h"
#include "module_api/host.h"
#include "user/user_commands.h"
#include "user/user_common.h"

using karven::user::PrefsRecord;

namespace {

// Both M0..M9 and LM take their text after the prefix, two letters and one
// separator; the character after the prefix and the M picks the macro action.
constexpr int text_at = 4;
constexpr int macro_selector_at = 2;
constexpr int macro_slots = 10;
constexpr int macro_size = 70;          // at most 69 characters
constexpr int logon_message_size = 39;  // at most 38 characters here
constexpr char rip_reset_argument[] = "|*";

constexpr int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr const char calendar_indent[] = "    ";

void send()
{
    outprf(usrnum);
}

// A stored slot as a text, whatever bytes a damaged record holds.
void slot_text(char *out, int slot)
{
    stzcpy(out, prefs.macros[slot], macro_size);
}

// A macro must not run a global command: the command prefix is refused as
// its first character, blanks before it included, since the host's parsing
// skips them.
bool starts_with_prefix(const char *text)
{
    while (*text == ' ') ++text;
    return *text == command_prefix;
}

void list_macros()
{
    prfmsg(msg::macro_heading);
    char text[macro_size];
    for (int d = 0; d < macro_slots; ++d) {
        slot_text(text, d);
        prfmsg(msg::macro_line, d, text);
    }
    send();
}

// Sets or clears slot d from the text after the command word.  The answer
// comes after the write, so "stored" is never said of a macro that is not.
void store_macro(PrefsRecord &rec, int d, const char *text)
{
    if (starts_with_prefix(text)) {
        prfmsg(msg::macro_refused);
        send();
        return;
    }
    const bool clearing = *text == 'e' || *text == 'E';
    std::memset(prefs.macros[d], 0, sizeof prefs.macros[d]);
    if (!clearing) stzcpy(prefs.macros[d], text, macro_size);
    if (!rec.save())
        prfmsg(msg::change_not_stored);
    else
        prfmsg(clearing ? msg::macro_cleared : msg::macro_stored, d);
    send();
}

// Gregorian: 2100 is not a leap year, 2000 was.
bool leap_year(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

}  // namespace

int user_macros()
{
    char word[8];
    stzcpy(word, margv[0], sizeof word);
    const int words = margc;
    char line[INPSIZ];
    {
        PrefsRecord rec(usaptr->user_id);
        if (!rec.found()) return 1;
        rstrin();
        const char selector = inplen > macro_selector_at ? input[macro_selector_at] : '\0';
        if (selector == 'l' || selector == 'L') {
            list_macros();
            return 1;
        }
        if (selector < '0' || selector > '9') return item_help(word);
        const int d = selector - '0';
        if (words > 1) {
            store_macro(rec, d, input + text_at);
            return 1;
        }
        slot_text(line, d);
    }
    // The record is let go first: the line runs through the whole host and
    // may read any record into the shared buffer.
    if (starts_with_prefix(line)) return 1;
    resubmit_line(line);
    prf("");
    return -1;
}

int ChangeLanguage()
{
    if (margc < 2) {
        prfmsg(msg::language_heading);
        for (int i = 0; i < nlingo; ++i)
            prfmsg(msg::language_line, i + 1, languages[i]->name, languages[i]->description);
        send();
        return 1;
    }
    // Range-checked before it is narrowed, so 65538 is not taken for 2.
    const long n = std::atol(margv[1]);
    if (n < 1 || n > nlingo) {
        prfmsg(msg::language_bad);
        send();
        return 1;
    }
    prfmsg(msg::language_changing);
    send();
    usrptr->language_index = static_cast<uint32_t>(n - 1);
    clingo = static_cast<int>(n - 1);
    rstrxf();
    prf("\r!%s\r", rip_reset_argument);
    send();
    return 1;
}

namespace {

// Stores `text` ("" deletes it) as the user's logon message and, once the
// record is written, as his session copy.  False when the file refused the
// write; a user without a preference record has nothing to change.
bool store_logon_message(const char *text)
{
    PrefsRecord rec(usaptr->user_id);
    if (!rec.found()) return true;
    std::memset(prefs.logon_message, 0, sizeof prefs.logon_message);
    stzcpy(prefs.logon_message, text, logon_message_size);
    if (!rec.save()) return false;
    session_state &s = sessions[usrnum];
    std::memset(s.logon_message, 0, sizeof s.logon_message);
    stzcpy(s.logon_message, prefs.logon_message, logon_message_size);
    return true;
}

}  // namespace

int logon_msg()
{
    if (margc < 2) {
        prfmsg(msg::logon_message_show, sessions[usrnum].logon_message);
        send();
        return 1;
    }
    if (std::strlen(margv[1]) == 1) {
        if (margv[1][0] == '?') return item_help(margv[0]);
        if (margv[1][0] == 'D' || margv[1][0] == 'd') {
            prfmsg(store_logon_message("") ? msg::logon_message_deleted : msg::change_not_stored);
            send();
            return 1;
        }
    }
    rstrin();
    prfmsg(store_logon_message(input + text_at) ? msg::logon_message_set : msg::change_not_stored);
    send();
    return 1;
}

int Calendar()
{
    const int date = today();
    const int day = date & 0x1F;
    const int month = (date >> 5) & 0x0F;
    const int year = ((date >> 9) & 0x7F) + 1980;
    if (month < 1 || month > 12 || day < 1) return 1;
    int days = month_days[month - 1];
    if (month == 2 && leap_year(year)) days = 29;
    // Weekday of the 1st: today's, stepped back one day per date.
    const int first = ((daytoday() - (day - 1)) % 7 + 7) % 7;

    prfmsg(msg::calendar_heading, getMsgBlk(msg::month_name_first + month - 1), year);
    for (int d = 0; d < 7; ++d) prfmsg(msg::calendar_day_name, getMsgBlk(msg::day_name_first + d));
    prf("\r");
    for (int i = 0; i < first; ++i) prf(calendar_indent);
    for (int n = 1, column = first; n <= days; ++n, ++column) {
        if (column > 0 && column % 7 == 0) prf("\r");
        prfmsg(n == day ? msg::calendar_today : msg::calendar_date, n);
    }
    prfmsg(msg::calendar_end);
    send();
    return 1;
}
