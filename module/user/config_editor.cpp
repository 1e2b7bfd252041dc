// The full-screen preference editor: every setting of the toggles, the
// handle, the logon message and the chat channel on one host form.  The
// host draws it and checks the answers; this file fills it, locks what the
// user holds no key for, and stores the answers when he leaves with SAVE.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/input.h"
#include "core/messages.h"
#include "core/options.h"
#include "core/preferences.h"
#include "core/selection_scopes.h"
#include "core/startup.h"
#include "module_api/host.h"
#include "user/user_commands.h"

namespace {

const char *const form_template =
    "DISPANSI(ALT=No ALT=Yes MULTICHOICE) ENLOGON(ALT=No ALT=Yes MULTICHOICE) DISPIBM(ALT=No ALT=Yes MULTICHOICE) "
    "ENLOGOFF(ALT=No ALT=Yes MULTICHOICE) ENECHO(ALT=No ALT=Yes MULTICHOICE) ENQN(ALT=No ALT=Yes MULTICHOICE) "
    "ENBUSY(ALT=No ALT=Yes MULTICHOICE) ENSP(ALT=No ALT=Yes MULTICHOICE) USRHNDL LOGONMSG CHATCHAN(MIN=0 MAX=65535) "
    "DONE(ALT=SAVE ALT=QUIT MULTICHOICE)";

const char *const answers_format =
    "DISPANSI=%s%cENLOGON=%s%cDISPIBM=%s%cENLOGOFF=%s%cENECHO=%s%cENQN=%s%cENBUSY=%s%cENSP=%s%cUSRHNDL=%s%c"
    "LOGONMSG=%s%cCHATCHAN=%05u%c";

const char *const heading = "User Configuration";

// The fields in template order.
enum field : int {
    f_ansi,
    f_notify_logon,
    f_pages,
    f_notify_logoff,
    f_echo,
    f_notes,
    f_busy,
    f_screen_pause,
    f_handle,
    f_logon_message,
    f_chat_channel,
    f_done,
};

// The key option that lets a user change each field before DONE.
constexpr int field_keys[] = {
    opt::key_ansi,   opt::key_notify,        opt::key_ibm,          opt::key_notify,
    opt::key_echo,   opt::key_note_toggle,   opt::key_busy,         opt::key_screen_pause,
    opt::key_handle, opt::key_logon_message, opt::key_chat_monitor,
};
static_assert(sizeof field_keys / sizeof field_keys[0] == f_done);

constexpr int full_screen_rows = 23;
constexpr int full_screen_columns = 80;
constexpr uint16_t no_screen_pause = 2;
constexpr uint16_t screen_pause_rows = 24;

const char *yes_no(bool yes)
{
    return yes ? "Yes" : "No";
}

uint8_t chosen(int fld)
{
    return fsdord(fld) == 1 ? 1 : 0;
}

int UserCfgVerify(int fld, char *answer)
{
    if (!vfyadn(fld, answer)) return 0;
    // The form counts characters; the record's fields hold bytes.  A text
    // that does not fit is refused rather than cut inside a character.
    if (fld == f_handle) return std::strlen(answer) < sizeof prefs.handle ? 1 : 0;
    if (fld == f_logon_message) return std::strlen(answer) < sizeof prefs.logon_message ? 1 : 0;
    return 1;
}

void store_ansi()
{
    account_rec acct;
    FileScope accounts(accbb);
    if (!dfaAcqLock(&acct, usaptr->user_id, 0, DFA_EQUAL, 0)) return;
    acct.ansi_mode = chosen(f_ansi) ? ANSI_ON : ANSI_OFF;
    usaptr->ansi_mode = acct.ansi_mode;
    stansi();
    dfaUpdate(&acct);
}

void UserCfgDone(int save)
{
    MessageScope messages;
    bool stored = false, prefs_found = false;
    if (save) {
        FileScope file(preference_file);
        prefs_found = read_user_prefs(usaptr->user_id);
        if (prefs_found) {
            store_ansi();
            session_state &s = sessions[usrnum];
            prefs.notify_logon = s.notify_logon = chosen(f_notify_logon);
            prefs.page_flag = s.page_flag = chosen(f_pages);
            prefs.notify_logoff = s.notify_logoff = chosen(f_notify_logoff);
            prefs.echo = chosen(f_echo);
            set_echo(prefs.echo);
            prefs.accept_notes = chosen(f_notes);
            prefs.busy = chosen(f_busy);
            if (prefs.busy)
                usrptr->channel_flags |= CHF_BUSY;
            else
                usrptr->channel_flags &= ~CHF_BUSY;
            prefs.screen_length = chosen(f_screen_pause) ? screen_pause_rows : no_screen_pause;
            usaptr->page_length = static_cast<uint8_t>(prefs.screen_length);
            rstrxf();
            stzcpy(prefs.handle, fsdnan(f_handle), sizeof prefs.handle);
            stzcpy(prefs.logon_message, fsdnan(f_logon_message), sizeof prefs.logon_message);
            stzcpy(s.logon_message, fsdnan(f_logon_message), sizeof s.logon_message);
            const auto channel = static_cast<int16_t>(static_cast<uint16_t>(std::atol(fsdnan(f_chat_channel))));
            prefs.chat_channel = channel;
            change_chat_channel(channel);
            stored = dfaUpdate(&prefs) != 0;
            if (!stored) prfmsg(msg::change_not_stored);
        }
    }
    // The form is gone from the screen: say what became of it.
    if (stored)
        prfmsg(msg::config_saved);
    else if (!save || !prefs_found)
        prfmsg(msg::config_unchanged);
    outprf(usrnum);
    usrptr->substate = substate::module_itself;
    usrptr->module_number = static_cast<uint32_t>(karven_module_number);
    btuinj(usrnum, STS_STEP);
}

}  // namespace

int ConfigDisplay()
{
    MessageScope messages;
    clrprf();
    {
        FileScope file(preference_file);
        if (!read_user_prefs(usaptr->user_id)) return 0;
    }
    const bool full_screen = (usaptr->ansi_mode & ANSI_CAPABLE) && usaptr->screen_height >= full_screen_rows &&
                             usaptr->screen_width >= full_screen_columns;
    if (full_screen) {
        fsdroom(msg::config_form_full_screen, form_template, 1);
        fsdrhd(heading);
    } else {
        fsdroom(msg::config_form_line_mode, form_template, 0);
    }
    std::snprintf(vdatmp, VDATMPSIZ, answers_format, yes_no(usaptr->ansi_mode != ANSI_OFF), '\0',
                  yes_no(prefs.notify_logon != 0), '\0', yes_no(prefs.page_flag != 0), '\0',
                  yes_no(prefs.notify_logoff != 0), '\0', yes_no(prefs.echo != 0), '\0',
                  yes_no(prefs.accept_notes != 0), '\0', yes_no(prefs.busy != 0), '\0',
                  yes_no(prefs.screen_length != no_screen_pause), '\0', prefs.handle, '\0', prefs.logon_message, '\0',
                  static_cast<unsigned>(static_cast<uint16_t>(prefs.chat_channel)), '\0');
    fsdapr(vdaptr, vdasiz, vdatmp);
    if (fsdscb != nullptr)
        for (int fld = 0; fld < f_done; ++fld)
            if (!hasmkey(field_keys[fld])) fsdscb->fields[fld].flags |= FSD_LOCKED;
    fsdbkg(fsdrft());
    fsdego(UserCfgVerify, UserCfgDone);
    outprf(usrnum);
    return 1;
}
