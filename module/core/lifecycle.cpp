// A user's session as the module sees it: logon, the paced list during
// logon, logoff, hang-up, and the host-wide daily cleanup, account deletion
// and shutdown.
#include "core/lifecycle.h"

#include <cstring>

#include "core/chat_delivery.h"
#include "core/host_globals.h"
#include "core/input.h"
#include "core/messages.h"
#include "core/online_list.h"
#include "core/options.h"
#include "core/packets.h"
#include "core/preferences.h"
#include "core/quick_note.h"
#include "core/recent_callers.h"
#include "core/selection_scopes.h"
#include "core/startup.h"
#include "module_api/host.h"

using karven::core::shared_notice;
using karven::core::tell_chat_move;

namespace {

// The steps of the logon routine, kept in the channel's substate between the
// host's calls.
constexpr int logon_start = 0;
constexpr int logon_after_notes = 1;  // RIP: the notes notice went out as a step of its own
constexpr int logon_pacing_list = 2;  // the online list continues from status events

// A logon or logoff notice formatted (prfmlt) for the other user.
void deliver_notice()
{
    deliver_notice_to_other("sau=%s;:not");
}

// Whether `other` is the caller himself (or his id on another
// channel): asked of everybody on line at each logon and hang-up, so the
// first letters, folded as sameas folds them, decide most without a call.
bool is_caller(const account_rec *other)
{
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return fold(other->user_id[0]) == fold(usaptr->user_id[0]) && sameas(other->user_id, usaptr->user_id);
}

}  // namespace

namespace {

// A take-over hangs the old channel up and logs the new one on at once:
// the call's start goes from the one to the other, so the recent-callers
// entry at the real end counts the whole call.
struct {
    char userid[UIDSIZ];
    uint16_t logon_time;
} taken_over_call;

}  // namespace

void note_logon_time()
{
    const bool continues = (usrptr->channel_flags & CHF_TAKES_OVER) && sameas(taken_over_call.userid, usaptr->user_id);
    logon_times[usrnum] = continues ? taken_over_call.logon_time : static_cast<uint16_t>(now());
    taken_over_call.userid[0] = '\0';
}

void announce_logon(bool first_time)
{
    // Taking a session over is no arrival: the user was on line all along.
    if (usrptr->channel_flags & CHF_TAKES_OVER) return;
    if (!announce_logons || (usrptr->channel_flags & CHF_INVISIBLE)) return;
    int online = count_online();
    const session_state &self = sessions[usrnum];
    shared_notice notice{first_time ? msg::logon_notice_new : msg::logon_notice};
    for (int c = 0, held = channels_held(); c < held; ++c) {
        if (sessions[c].notify_logon != 1 || usroff(c)->channel_state != CHS_ACTIVE) continue;
        if (is_caller(uacoff(c))) continue;
        point_other_at(c);
        notice.append([&] {
            if (first_time)
                prfmlt(msg::logon_notice_new, usaptr->user_id, online);
            else
                prfmlt(msg::logon_notice, usaptr->user_id, self.logon_message, online);
        });
        deliver_notice();
    }
}

namespace {

bool may_show_list_at_logon()
{
    return online_list_at_logon && hasmkey(opt::key_online_at_logon);
}

// The who's-online list at logon, when the options and the user's key want
// it.  True when it waits for paced output: the logon step waits with it.
bool list_waits_at_logon()
{
    if (!may_show_list_at_logon() || logon_u() != list_continues_in_logon) return false;
    usrptr->substate = logon_pacing_list;
    return true;
}

int first_logon_call()
{
    int first_time = load_session_prefs();
    note_logon_time();
    online_cursors[usrnum] = {};
    announce_logon(first_time != 0);

    FileScope notes(quick_note_file);
    bool has_notes = dfaQuery(usaptr->user_id, 0, DFA_Q_EQUAL) != 0;
    // The host calls a logon routine that reported a running step again once
    // the step ends with status 3; a step that has nothing left to pace ends
    // itself at once.
    if (language_is_rip(static_cast<int>(usrptr->language_index))) {
        if (has_notes) {
            usrptr->substate = logon_after_notes;
            prfmsg(msg::rip_reset);
            prfmsg(msg::notes_waiting);
            outprf(usrnum);
            btuinj(usrnum, STS_STEP);
            return 1;
        }
        if (!online_list_at_logon) return 0;
        if (logon_u() != list_continues_in_logon) btuinj(usrnum, STS_STEP);
        usrptr->substate = logon_pacing_list;
        return 1;
    }
    if (has_notes) {
        prfmsg(msg::notes_waiting);
        outprf(usrnum);
    }
    return list_waits_at_logon() ? 1 : 0;
}

void stamp_last_on()
{
    prefs.last_time = static_cast<uint16_t>(now());
    prefs.last_date = static_cast<uint16_t>(today());
    dfaUpdate(&prefs);
}

void announce_hangup(int chat_channel)
{
    int online = count_online() - 1;
    shared_notice logoff{msg::logoff_notice};
    shared_notice chat_leave = karven::core::chat_move_notice(false);
    for (int c = 0, held = channels_held(); c < held; ++c) {
        if (usroff(c)->channel_state != CHS_ACTIVE) continue;
        point_other_at(c);
        if (sessions[c].notify_logoff == 1 && announce_logons && !is_caller(othuap)) {
            logoff.append([&] { prfmlt(msg::logoff_notice, usaptr->user_id, online); });
            deliver_notice();
        }
        if (c != usrnum && chat_channel != 0 && sessions[c].chat_channel == chat_channel)
            tell_chat_move(false, chat_leave);
    }
}

// Deletes the record at `pos` of the selected file and leaves the walk on
// the record that followed it in key order, whatever the host takes as
// current after a delete.  False when no record followed.
bool delete_and_step(long pos)
{
    quick_note scratch;
    bool more = dfaQueryNP(DFA_Q_NEXT) != 0;
    long next = more ? dfaAbs() : 0;
    dfaGetAbsLock(&scratch, pos, 0, 0);
    dfaDelete();
    if (more) dfaGetAbsLock(&scratch, next, 0, 0);
    return more;
}

bool lists_as_recent_caller()
{
    uint32_t flags = usrptr->channel_flags;
    if ((flags & CHF_SYSOP) && !recent_lists_sysops) return false;
    if ((flags & CHF_INVISIBLE) && !recent_lists_invisible) return false;
    return true;
}

}  // namespace

int logon_routine()
{
    if (usrptr->channel_flags & CHF_SKIP) return 0;
    MessageScope messages;
    FileScope file(preference_file);
    switch (usrptr->substate) {
    case logon_start:
        return first_logon_call();
    case logon_after_notes:
        return list_waits_at_logon() ? 1 : 0;
    default:
        return 0;
    }
}

void status_routine()
{
    if (continuation_status(status)) return;
    if (status != STS_PACE) {
        dfsthn();
        return;
    }
    MessageScope messages;
    if (usrptr->channel_state == CHS_LOGON && usrptr->substate == logon_pacing_list) online_list_status();
}

int logoff_routine()
{
    FileScope file(preference_file);
    if (read_user_prefs(usaptr->user_id)) stamp_last_on();
    return 0;
}

void karven_hup()
{
    if (usrptr->channel_flags & CHF_SKIP) return;
    MessageScope messages;
    int chat_channel = 0;
    {
        FileScope file(preference_file);
        if (read_user_prefs(usaptr->user_id)) {
            stamp_last_on();
            chat_channel = prefs.chat_channel;
        }
    }
    // Taken over: the user goes on at another channel; nobody hears of a
    // departure and the call is listed when it really ends.
    if (usrptr->channel_flags & CHF_TAKEN_OVER) {
        stzcpy(taken_over_call.userid, usaptr->user_id, sizeof taken_over_call.userid);
        taken_over_call.logon_time = logon_times[usrnum];
        logon_times[usrnum] = 0;
        online_cursors[usrnum].in_progress = 0;
        return;
    }
    if (!(usrptr->channel_flags & CHF_INVISIBLE)) announce_hangup(chat_channel);
    if (lists_as_recent_caller()) {
        record_recent_caller();
        save_recent_callers();
    }
    logon_times[usrnum] = 0;
    online_cursors[usrnum].in_progress = 0;
}

void midnight_routine()
{
    FileScope file(quick_note_file);
    long today_days = cofdat(today());
    quick_note note;
    bool more = dfaQuery("", 0, DFA_Q_FIRST) != 0;
    while (more) {
        long pos = dfaAbs();
        if (dfaGetAbsLock(&note, pos, 0, 0) && today_days - cofdat(note.sent_date) >= note_max_age)
            more = delete_and_step(pos);
        else
            more = dfaQueryNP(DFA_Q_NEXT) != 0;
    }
}

void delete_account_routine(const char *userid)
{
    {
        FileScope file(preference_file);
        if (dfaAcqLock(&prefs, userid, 0, DFA_EQUAL, 0)) dfaDelete();
    }
    FileScope file(quick_note_file);
    quick_note note;
    bool more = dfaQuery(userid, 0, DFA_Q_EQUAL) != 0;
    while (more) {
        long pos = dfaAbs();
        if (!dfaGetAbsLock(&note, pos, 0, 0) || !sameas(note.recipient, userid)) break;
        more = delete_and_step(pos);
    }
}

void shutdown_routine()
{
    save_recent_callers();
    dfaClose(statistics_file);
    dfaClose(quick_note_file);
    dfaClose(preference_file);
    clsmsg(karven_messages);
}

int deliver_to_other()
{
    int delivered = injoth();
    if (delivered) {
        btuoes(othusn, 0);
        othusp->channel_flags &= ~CHF_OUTEMPTY;
    }
    return delivered;
}

int count_online()
{
    int n = 0;
    for (int c = 0; c < nterms; ++c) {
        const channel_rec *ch = usroff(c);
        if (ch->channel_state == CHS_FREE || (ch->channel_flags & CHF_INVISIBLE)) continue;
        if (ch->channel_state == CHS_CLASS2 && !count_class2) continue;
        ++n;
    }
    return n;
}
