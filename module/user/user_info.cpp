// Read-only displays: another user (I), the user's own account (AI), the
// one-screen online list (Q) and the recent callers (RC).
#include <cstdio>
#include <cstring>
#include <string>

#include "core/accounts.h"
#include "core/command_help.h"
#include "core/host_globals.h"
#include "core/messages.h"
#include "core/options.h"
#include "core/recent_callers.h"
#include "core/startup.h"
#include "core/units.h"
#include "module_api/host.h"
#include "user/user_commands.h"
#include "user/user_common.h"
#include "user/user_info.h"

using karven::core::minutes_text;
using karven::core::unit_text;
using karven::user::module_name_of;
using karven::user::PrefsRecord;
using karven::user::tell;

namespace karven::user {

std::string total_time_text(const account_rec *acct)
{
    // time_used is in seconds and the division drops the rest: 119 seconds show as 1 minute.
    return minutes_text(acct->time_used / 60);
}
std::string call_time_text(const channel_rec *chan)
{
    // call_time counts quarter minutes, so 7 of them show as 1 minute.
    return minutes_text(chan->call_time / 4);
}

std::string last_on_text(unsigned date, unsigned time)
{
    std::string text = nctime(static_cast<int>(time));
    text += ' ';
    text += ncdate(static_cast<int>(date));
    return text;
}

// Each name carries its own trailing blank, so the result ends in a blank, or is empty when none
// of the four flags is set.
std::string flags_text(uint32_t flags)
{
    std::string text;
    if (flags & CHF_BUSY) text += "Busy ";
    if (flags & CHF_SYSOP) text += "Sysop ";
    if (flags & CHF_OPCHAT) text += "OpChat ";
    if (flags & CHF_INVISIBLE) text += "Invis ";
    return text;
}

// Minutes of the day from a packed time.
static int minute_of_day(uint16_t packed)
{
    // Hours sit in the bits from 11 up and minutes in the six bits from 5 up; the lowest five bits
    // are ignored. 13:30 is packed as 27584 and gives 13 * 60 + 30 = 810.
    return (packed >> 11) * 60 + ((packed >> 5) & 0x3F);
}

// Minutes of a recent call, through midnight too.
static int call_minutes(const recent_caller &entry)
{
    const int on = minute_of_day(entry.logon_time);
    const int off = minute_of_day(entry.logoff_time);
    // A logon minute later than the logoff minute means the call passed midnight: 23:50 to 00:10
    // is 1440 - 1430 + 10 = 20. Equal minutes give 0, and whole days cannot be seen from the two
    // times.
    return on > off ? 24 * 60 - on + off : off - on;
}

void format_recent_callers()
{
    // Entries fill the table from index 0 and an empty user id ends them, so an empty first entry
    // means there are no callers at all.
    if (recent_callers[0].caller_userid[0] == '\0') {
        prfmsg(msg::no_recent_callers);
        return;
    }
    prfmsg(msg::recent_heading);
    for (int i = 0; i < recent_capacity && recent_callers[i].caller_userid[0]; ++i) {
        const recent_caller &entry = recent_callers[i];
        const std::string on = nctime(entry.logon_time);
        const std::string off = nctime(entry.logoff_time);
        prfmsg(msg::recent_line, entry.caller_userid, static_cast<int>(entry.account_flag), on.c_str(), off.c_str(),
               call_minutes(entry));
    }
    prfmsg(msg::recent_end);
}

// Adds at most one line and sends nothing; the caller sends the buffer. The other-user globals
// stay on c afterwards.
void format_quick_entry(int c, bool sees_invisible)
{
    point_other_at(c);
    uint32_t state = othusp->channel_state;
    if (state == CHS_RESERVED1) {
        prfmsg(msg::quick_state_1, static_cast<int>(channel[c]));
    } else if (state == CHS_RESERVED3) {
        prfmsg(msg::quick_state_3, static_cast<int>(channel[c]));
    } else if ((state == CHS_CLASS2 && count_class2) || (state >= CHS_LOGON && state <= CHS_ACTIVE)) {
        // States 4 to 6 count as users, state 2 only while count_class2 is set. A free channel
        // matches no branch and adds nothing, and an invisible user is left out unless
        // sees_invisible.
        if (!(othusp->channel_flags & CHF_INVISIBLE))
            prfmsg(msg::quick_user_line);
        else if (sees_invisible)
            prfmsg(msg::quick_invisible_line);
    }
}

}  // namespace karven::user

namespace {

using namespace karven::user;

// The name asked for: the rest of the line, without trailing blanks.
std::string asked_name()
{
    // Undoing the word split lets margv[1] run to the end of the line, so a user id with blanks in
    // it arrives whole. The caller must have checked that there is a word 1.
    rstrin();
    std::string name = margv[1];
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    return name;
}

// Needs othusn, othusp and othuap already set to the user, which onsys does in disp_othuser.
void show_online_user()
{
    std::string handle, last_on;
    {
        // prefs is a shared buffer and the file stays selected while rec lives, so the texts are
        // copied out and the selection is released before anything is formatted.
        PrefsRecord rec(othuap->user_id);
        if (rec.found()) {
            handle = prefs.handle;
            last_on = last_on_text(prefs.last_date, prefs.last_time);
        } else {
            // Without a preference record the current time stands in, since this user is on line
            // right now.
            last_on = last_on_text(static_cast<unsigned>(today()), static_cast<unsigned>(now()));
        }
    }
    const std::string created = ncdate(othuap->created_date);
    char chan_text[32];
    // The number users see is in hexadecimal, the channel index in decimal: number 26 at index 5
    // reads "1A [5]".
    std::snprintf(chan_text, sizeof chan_text, "%X [%d]", static_cast<unsigned>(channel[othusn]), othusn);
    const std::string rate = l2as(static_cast<long>(othusp->connection_rate));
    prfmsg(msg::user_info_online, othuap->user_id, handle.c_str(), created.c_str(), last_on.c_str(), othuap->class_name,
           total_time_text(othuap).c_str(), othuap->sex, call_time_text(othusp).c_str(),
           karven::core::module_shown(othusp), rate.c_str(), chan_text, flags_text(othusp->channel_flags).c_str());
}

void show_offline_user(const std::string &name)
{
    account_rec acct;
    if (!read_named_account(name.c_str(), acct)) return;
    // Stays in place when the account has no preference record; unlike an on-line user, there is
    // no current time to fall back on.
    std::string handle, last_on = unit_text(msg::no_information);
    {
        PrefsRecord rec(acct.user_id);
        if (rec.found()) {
            handle = prefs.handle;
            last_on = last_on_text(prefs.last_date, prefs.last_time);
        }
    }
    const std::string created = ncdate(acct.created_date);
    prfmsg(msg::user_info_offline, acct.user_id, handle.c_str(), created.c_str(), last_on.c_str(), acct.class_name,
           total_time_text(&acct).c_str(), acct.sex);
}

// limit only decides between the unlimited text and a figure; amount is the figure shown. A day
// limit of 30 with 12 days left prints 12, and a limit of 0 still prints a figure.
std::string limit_text(int limit, int unit, long amount)
{
    if (limit == -1) return unit_text(msg::unlimited);
    return std::to_string(amount) + " " + unit_text(unit);
}

void show_credit_lines(const class_rec *cls)
{
    const long credits = usaptr->credits;
    long paid = 0, free_credits = 0;
    if (crdbal(&paid, &free_credits)) {
        // l2as reuses a static buffer, so each result but the last is copied before the next call
        // overwrites it.
        const std::string all = l2as(credits);
        const std::string p = l2as(paid);
        prfmsg(msg::credits_balance, all.c_str(), p.c_str(), l2as(free_credits));
    }
    if (credits >= 0 && mmucrr == 0) {
        // Nothing is charged per minute: no figure of hours would be true.
        prfmsg(msg::credits_unmetered);
    } else if (credits >= 0) {
        // Whole minutes the balance pays for: 1000 credits at 7 a minute give 142, shown as 2
        // hours and 22 minutes. The branch above keeps a zero charge away from this division.
        const long total = credits / mmucrr;
        const long hours = total / 60;
        const long minutes = total - hours * 60;
        const std::string h = l2as(hours);
        const std::string m = l2as(minutes);
        prfmsg(msg::credits_buy, h.c_str(), m.c_str());
    } else {
        prfmsg(msg::credits_owed, l2as(-credits));
    }
    if (cls == nullptr) return;
    const bool flagged = cls->class_flags & CLF_FLAG10;
    // For a class with this flag a balance of exactly 0 hides both the limit and the note; a
    // negative one still shows them.
    if (flagged && credits == 0) return;
    // -1 shows the no-limit text and a positive limit its figure; a limit of 0 adds no line.
    if (cls->credit_limit == -1)
        prfmsg(msg::credit_limit, unit_text(msg::no_limit));
    else if (cls->credit_limit > 0)
        prfmsg(msg::credit_limit, l2as(cls->credit_limit));
    if (flagged) prfmsg(msg::class_flag_note);
}

}  // namespace

int disp_othuser()
{
    if (margc < 2) return item_help(margv[0]);
    const std::string name = asked_name();
    // onsys also finds invisible users and sets the other-user globals that show_online_user
    // reads, so it has to run first.
    if (onsys(name.c_str()))
        show_online_user();
    else
        show_offline_user(name);
    outprf(usrnum);
    return 1;
}

int credinfo()
{
    // Null when the account's class has no record: the limits are then left out and
    // show_credit_lines stops after the balance lines.
    const class_rec *cls = fndcls(usaptr->class_name);
    prfmsg(msg::account_heading);
    if (cls) {
        const std::string first = limit_text(cls->first_minute_limit, msg::unit_minutes, cls->first_minute_limit);
        const std::string second = limit_text(cls->second_minute_limit, msg::unit_minutes, cls->second_minute_limit);
        // The class decides whether days are limited, but the figure is the account's own days
        // left.
        const std::string days = limit_text(cls->day_limit, msg::unit_days, usaptr->days_left);
        prfmsg(msg::account_limits, first.c_str(), second.c_str(), days.c_str());
    }
    prfmsg(msg::account_time, total_time_text(usaptr).c_str(), call_time_text(usrptr).c_str());
    show_credit_lines(cls);
    prf("\r\r");
    outprf(usrnum);
    return 1;
}

int quick_user()
{
    prfmsg(msg::quick_heading);
    // Asked once, as the key belongs to the current user and does not depend on the channel
    // listed.
    const bool sees_invisible = hasmkey(opt::key_see_invisible) != 0;
    for (int c = 0; c < nterms; ++c) format_quick_entry(c, sees_invisible);
    return tell(msg::quick_end);
}

int recent_disp()
{
    // Formatting is kept apart from sending so that a client reply can use the same list from the
    // output buffer.
    format_recent_callers();
    outprf(usrnum);
    return 1;
}
