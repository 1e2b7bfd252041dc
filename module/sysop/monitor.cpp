// IV, ST and CH: the sysop's invisibility, the usage figures since the
// statistics snapshot, and everybody's stored chat channel.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/accounts.h"
#include "core/chat_delivery.h"
#include "core/host_globals.h"
#include "core/messages.h"
#include "core/options.h"
#include "core/preferences.h"
#include "core/selection_scopes.h"
#include "core/startup.h"
#include "module_api/host.h"
#include "sysop/sysop_commands.h"

namespace {

// Tells every active member of the caller's chat channel, the caller
// included, that he left or came back (message 208 with `text`), although
// his channel does not change.  A graphical client that is not busy hears
// of it through the client agent's chat packet instead.
void announce_to_chat_channel(bool join)
{
    const int chat = sessions[usrnum].chat_channel;
    // Zero means no channel; without this return, all active sessions that are in no channel would
    // match and be told.
    if (chat == 0) {
        return;
    }
    for (int n = 0; n < nterms; ++n) {
        // This must come before the test below, which reads othusp for the session being looked
        // at.
        point_other_at(n);
        if (sessions[n].chat_channel != chat || othusp->channel_state != CHS_ACTIVE) {
            continue;
        }
        karven::core::tell_chat_move(join);
    }
}

// Seconds to hours, rounded to the nearest hour.
long rounded_hours(int64_t seconds)
{
    // Half an hour is added before the division cuts: 5399 seconds give 1 hour, 5400 give 2.
    return static_cast<long>((seconds + 1800) / 3600);
}

std::string decimal(int64_t value)
{
    // The longest 64-bit value takes 20 characters with its sign, plus the terminator.
    char text[24];
    snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    return text;
}

}  // namespace

// Works as two writes with an undo: the preference record first, then the account, and if the
// second fails the old preference is written back. The caller must have the preference file
// selected and this user's record read into prefs.
bool store_invisibility(bool on)
{
    const uint8_t before = prefs.invisible;
    prefs.invisible = on ? 1 : 0;
    if (!dfaUpdate(&prefs)) return false;
    account_rec stored;
    // With no stored account to mark, the preference record alone counts as success.
    if (!read_account(usaptr->user_id, stored)) return true;
    stored.account_flags = on ? (stored.account_flags | ACF_INVISIBLE) : (stored.account_flags & ~ACF_INVISIBLE);
    if (rewrite_account(stored)) return true;
    // The record is read again before the undo, so that dfaUpdate rewrites this user's record with
    // its stored contents and only the mark put back.
    if (read_user_prefs(usaptr->user_id)) {
        prefs.invisible = before;
        dfaUpdate(&prefs);
    }
    return false;
}

int invis_toggle()
{
    // The scope stays open across store_invisibility, which reads and updates the preference file
    // without selecting it.
    FileScope preferences(preference_file);
    if (!read_user_prefs(usaptr->user_id)) {
        return 1;
    }
    // The stored preference decides the direction, not the live flags, which are then set to agree
    // with it.
    const bool going = prefs.invisible == 0;
    if (!store_invisibility(going)) {
        prfmsg(msg::change_not_stored);
        outprf(usrnum);
        return 1;
    }
    if (going) {
        usrptr->channel_flags |= CHF_INVISIBLE;
        usaptr->account_flags |= ACF_INVISIBLE;
        prfmsg(msg::now_invisible);
        // The caller's own answer is sent before the announcement, so it is no longer in the
        // output buffer when the channel is told.
        outprf(usrnum);
        announce_to_chat_channel(false);
    } else {
        usrptr->channel_flags &= ~CHF_INVISIBLE;
        usaptr->account_flags &= ~ACF_INVISIBLE;
        prfmsg(msg::now_visible);
        outprf(usrnum);
        announce_to_chat_channel(true);
    }
    return 1;
}

usage_figures compute_usage_figures()
{
    // The snapshots are kept as raw bytes with the layout of the live records, so each old cell is
    // found under the same row and hour.
    const sysvar3 *old3 = reinterpret_cast<const sysvar3 *>(snapshot_ol3);
    const sysvar2 *old2 = reinterpret_cast<const sysvar2 *>(snapshot_ol2);
    int64_t seconds_since = 0;
    int64_t counts_since = 0;
    int64_t seconds_total = 0;
    for (int row = 0; row < 16; ++row) {
        for (int hour = 0; hour < 24; ++hour) {
            // Widening to 64 bits before the subtraction keeps the difference and the sum over 384
            // cells from wrapping.
            seconds_since += static_cast<int64_t>(sv3->usage_seconds[row][hour]) - old3->usage_seconds[row][hour];
            counts_since += static_cast<int64_t>(sv3->usage_counts[row][hour]) - old3->usage_counts[row][hour];
            seconds_total += sv3->usage_seconds[row][hour];
        }
    }
    usage_figures f;
    // Rounding comes after the summing: two cells of 1000 seconds show as 1 hour, while rounded
    // singly they would show as 0.
    f.hours_since = decimal(rounded_hours(seconds_since));
    f.hours_total = decimal(rounded_hours(seconds_total));
    f.counts_since = decimal(counts_since);
    f.count_1 = decimal(sv2->system_count_1);
    f.count_3 = decimal(sv2->system_count_3);
    f.count_4_since = decimal(static_cast<int64_t>(sv2->system_count_4) - old2->system_count_4);
    f.count_4 = decimal(sv2->system_count_4);
    f.count_2 = static_cast<int32_t>(sv2->system_count_2);
    f.count_2_since = static_cast<int32_t>(sv2->system_count_2 - old2->system_count_2);
    return f;
}

static int32_t clamped_cell(int64_t value)
{
    // A difference below zero, where the snapshot holds more than the live table, becomes 0, and a
    // sum too large for the cell stops at INT32_MAX.
    return static_cast<int32_t>(std::clamp<int64_t>(value, 0, INT32_MAX));
}

karven::sysop::hourly_usage karven::sysop::compute_hourly_usage()
{
    const sysvar3 *old3 = reinterpret_cast<const sysvar3 *>(snapshot_ol3);
    hourly_usage h{};
    for (int hour = 0; hour < 24; ++hour) {
        // The sums start again for each hour, because the rows are added up within one hour of the
        // day.
        int64_t calls = 0, seconds = 0, calls_since = 0, seconds_since = 0;
        for (int row = 0; row < 16; ++row) {
            calls += sv3->usage_counts[row][hour];
            seconds += sv3->usage_seconds[row][hour];
            calls_since += static_cast<int64_t>(sv3->usage_counts[row][hour]) - old3->usage_counts[row][hour];
            seconds_since += static_cast<int64_t>(sv3->usage_seconds[row][hour]) - old3->usage_seconds[row][hour];
        }
        h.calls[hour] = clamped_cell(calls);
        // Seconds are summed over the rows first and then rounded to the nearest minute: 89 give
        // 1, 90 give 2.
        h.minutes[hour] = clamped_cell((seconds + 30) / 60);
        h.calls_since[hour] = clamped_cell(calls_since);
        h.minutes_since[hour] = clamped_cell((seconds_since + 30) / 60);
    }
    return h;
}

void karven::sysop::format_usage_figures()
{
    // The figures stay in this local until prfmsg returns, since the c_str pointers passed to it
    // point into its strings.
    const usage_figures f = compute_usage_figures();
    prfmsg(msg::usage_figures, f.hours_since.c_str(), f.hours_total.c_str(), f.counts_since.c_str(), f.count_1.c_str(),
           f.count_3.c_str(), f.count_4_since.c_str(), f.count_4.c_str(), f.count_2, f.count_2_since);
}

int system_stats()
{
    karven::sysop::format_usage_figures();
    outprf(usrnum);
    return 1;
}

int disp_glo_chat()
{
    prfmsg(msg::chat_monitor_heading);
    {
        // One scope serves the whole loop, as each read_user_prefs call needs the preference file
        // to be current.
        FileScope preferences(preference_file);
        for (int n = 0; n < nterms; ++n) {
            point_other_at(n);
            // Every channel whose account copy names a user with preferences,
            // in use or not: the stored channel is what the monitor shows.
            if (othuap->user_id[0] != '\0' && read_user_prefs(othuap->user_id)) {
                // Each read replaces the shared prefs record, so the line is formatted before the
                // loop moves on.
                prfmsg(msg::chat_monitor_line, othuap->user_id, static_cast<int>(prefs.chat_channel));
            }
        }
    }
    // The heading and the lines collect in the output buffer and go out together here.
    outprf(usrnum);
    return 1;
}
