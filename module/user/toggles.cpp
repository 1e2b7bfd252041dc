// One-word commands that flip a personal setting.  Each one re-reads the
// user's preference record, changes it and writes it back before it formats
// its answer: a text variable in the answer may read another record into the
// shared buffer.
#include <cstdlib>
#include <cstring>

#include "core/messages.h"
#include "core/options.h"
#include "core/preferences.h"
#include "core/selection_scopes.h"
#include "core/startup.h"
#include "module_api/host.h"
#include "user/user_commands.h"
#include "user/user_common.h"

using karven::user::module_name_of;
using karven::user::PrefsRecord;
using karven::user::tell;

namespace {

constexpr uint8_t system_type_other = 0;
constexpr uint8_t system_type_ibm = 1;
constexpr uint8_t page_length_paused = 24;
constexpr uint8_t page_length_no_pause = 2;
// The relog gives up when this many simulated exits leave the user in a module.
constexpr int relog_exit_attempts = 10;
// Transmitted with its terminating NUL, 14 bytes: a client that reads the
// raw bytes finds the end of the banner before the logon output follows, and
// a terminal shows nothing for the NUL.
constexpr char relog_banner[] = "Relogging...\n";

// Flips a 0/1 byte of the record: 0 becomes 1, anything else 0.  Returns
// the new value.
uint8_t flip(uint8_t &field)
{
    field = field == 0 ? 1 : 0;
    return field;
}

// Applies `change` to the user's own preference record and writes it back
// before anything is formatted.  False, with nothing changed, when he has
// none; false too, when the file did not store it, after telling him so.
// What the setting changes beyond the record (a session copy, a channel
// flag) is changed by the caller once this is true.
template <typename Change>
bool change_own_prefs(Change change)
{
    PrefsRecord rec(usaptr->user_id);
    if (!rec.found()) return false;
    change();
    if (rec.save()) return true;
    tell(msg::change_not_stored);
    return false;
}

}  // namespace

int ansi_toggle()
{
    account_rec acct;
    {
        FileScope accounts(accbb);
        if (!dfaAcqLock(&acct, usaptr->user_id, 0, DFA_EQUAL, 0)) return 1;
        const bool turn_on = usaptr->ansi_mode == ANSI_OFF;
        acct.ansi_mode = turn_on ? ANSI_ON : ANSI_OFF;
        if (dfaUpdate(&acct)) {
            usaptr->ansi_mode = acct.ansi_mode;
            stansi();
            prfmsg(turn_on ? msg::ansi_on : msg::ansi_off);
        } else {
            prfmsg(msg::change_not_stored);
        }
    }
    outprf(usrnum);
    return 1;
}

int busy_toggle()
{
    bool busy = false;
    if (!change_own_prefs([&] {
            busy = prefs.busy == 0;
            prefs.busy = busy ? 1 : 0;
        }))
        return 1;
    if (busy)
        usrptr->channel_flags |= CHF_BUSY;
    else
        usrptr->channel_flags &= ~CHF_BUSY;
    tell(busy ? msg::busy_on : msg::busy_off);
    return 1;
}

int IBM_toggle()
{
    uint8_t &type = usaptr->system_type;
    int msgnum = msg::ibm_on;
    if (type == system_type_other) {
        type = system_type_ibm;
    } else if (type == system_type_ibm) {
        uint8_t saved = sessions[usrnum].ibm_flag;
        type = saved >= 2 ? saved : system_type_other;
        msgnum = msg::ibm_off;
    } else {
        sessions[usrnum].ibm_flag = type;
        type = system_type_ibm;
    }
    tell(msgnum);
    return 1;
}

int echo_toggle()
{
    bool echo = false;
    if (!change_own_prefs([&] {
            echo = prefs.echo == 0;
            prefs.echo = echo ? 1 : 0;
        }))
        return 1;
    set_echo(echo ? 1 : 0);
    tell(echo ? msg::echo_on : msg::echo_off);
    return 1;
}

int notify_toggle()
{
    // The second letter of the command word picks the notice: F logoff, else logon.
    const char which = margv[0][0] && margv[0][1] ? margv[0][2] : '\0';
    const bool logoff = which == 'f' || which == 'F';
    session_state &me = sessions[usrnum];
    uint8_t on = 0;
    if (!change_own_prefs([&] { on = logoff ? flip(prefs.notify_logoff) : flip(prefs.notify_logon); })) return 1;
    (logoff ? me.notify_logoff : me.notify_logon) = on;
    if (logoff)
        tell(on ? msg::logoff_notices_on : msg::logoff_notices_off);
    else
        tell(on ? msg::logon_notices_on : msg::logon_notices_off);
    return 1;
}

int screen_pause()
{
    const bool pause = usaptr->page_length == page_length_no_pause;
    const uint8_t length = pause ? page_length_paused : page_length_no_pause;
    if (!change_own_prefs([&] { prefs.screen_length = length; })) return 1;
    usaptr->page_length = length;
    tell(pause ? msg::screen_pause_on : msg::screen_pause_off);
    rstrxf();
    return 1;
}

int userhndl()
{
    const bool removed = margc < 2;
    if (!change_own_prefs([&] {
            std::memset(prefs.handle, 0, sizeof prefs.handle);
            if (!removed) {
                rstrin();
                stzcpy(prefs.handle, margv[1], sizeof prefs.handle);
            }
        }))
        return 1;
    tell(removed ? msg::handle_removed : msg::handle_set);
    return 1;
}

int set_chat_chan()
{
    if (margc != 2) {
        return tell(msg::chat_channel_usage);
    }
    // Only the low 16 bits count: 65541 is channel 5, "abc" is channel 0.
    const int16_t chan = static_cast<int16_t>(static_cast<uint16_t>(std::strtoll(margv[1], nullptr, 10)));
    {
        PrefsRecord rec(usaptr->user_id);
        if (rec.found()) {
            if (karven::user::barred_from_chat_channel(chan)) return 0;
            prefs.chat_channel = chan;
            if (!rec.save()) return tell(msg::change_not_stored);
        }
    }
    return change_chat_channel(chan);
}

int quicknote_toggle()
{
    bool accept = false;
    if (!change_own_prefs([&] { accept = flip(prefs.accept_notes) != 0; })) return 1;
    tell(accept ? msg::notes_accepted : msg::notes_refused);
    return 1;
}

int user_relog()
{
    if (karven::user::refused_here(false)) return 1;
    // Walk the user out of whatever he is in, as if he typed "x" at each prompt.
    for (int i = 0; i < relog_exit_attempts && usrptr->module_number != 0; ++i) {
        std::strcpy(input, "x");
        inplen = 1;
        margc = 1;
        margv[0] = input;
        margn[0] = input + 1;
        hdlinp();
        btuclo(usrnum);
    }
    if (usrptr->module_number != 0) return 1;
    btuxct(usrnum, sizeof relog_banner, relog_banner);
    btuchi(usrnum, 0);
    btuinj(usrnum, STS_RELOG);
    clrprf();
    prf("");
    return -1;
}
