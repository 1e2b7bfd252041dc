// Four small commands: TD (time and date), X (leave the system), PW (change
// the password through two secret prompts) and UR (reply through the host's
// "/r" line).
//
// PW opens a dialogue of two prompts, the entry and its confirmation, that
// the module's input routine hands its lines; the confirmed password is
// written into the account record, where the host takes it out of the record
// and keeps nothing but its hash.
#include <cstring>

#include "core/accounts.h"
#include "core/input.h"
#include "core/messages.h"
#include "core/options.h"
#include "core/preferences.h"
#include "core/selection_scopes.h"
#include "core/startup.h"
#include "module_api/host.h"
#include "user/user_commands.h"
#include "user/user_common.h"

namespace {

constexpr char password_mask = '*';
// One more than a password may have, so that a too long entry is seen and
// refused rather than silently cut to a valid length.
constexpr int password_echo_limit = 10;
// The reply text begins after the prefix, "UR" and one separator.
constexpr int reply_text_at = 4;
constexpr char reply_command[] = "/r ";

// The password prompts switch echo to secret mode; whichever way they end,
// the user's own echo preference comes back.
void restore_echo()
{
    FileScope file(preference_file);
    if (!read_user_prefs(usaptr->user_id)) return;
    if (prefs.echo == 1)
        echon();
    else
        btuech(usrnum, 0);
}

void forget_new_password()
{
    std::memset(sessions[usrnum].target_userid, 0, sizeof sessions[usrnum].target_userid);
}

int first_password_entry()
{
    rstrin();
    if (password_length_ok(input)) {
        stzcpy(sessions[usrnum].target_userid, input, sizeof sessions[usrnum].target_userid);
        prfmsg(msg::password_again);
        usrptr->substate = substate::password_confirm;
    } else {
        prfmsg(msg::password_bad_length);
        prfmsg(msg::password_first);
    }
    outprf(usrnum);
    return 1;
}

// The host hashes a password written into the account file off its main
// loop and clears the field; the on-line copy is left without the secret, so
// no display can show it.  The user hears that it changed only when the host
// says the hash is stored (password_stored).  True when the change is on its
// way.
bool write_new_password(const char *password)
{
    if (store_new_password(usaptr->user_id, password)) return true;
    prfmsg(msg::change_not_stored);
    return false;
}

int password_confirmation()
{
    rstrin();
    const bool same = std::strcmp(input, sessions[usrnum].target_userid) == 0;
    const bool storing = same && write_new_password(sessions[usrnum].target_userid);
    if (!same) prfmsg(msg::password_mismatch);
    forget_new_password();
    restore_echo();
    outprf(usrnum);
    if (storing)
        usrptr->substate = substate::password_storing;
    else
        return_to_previous_module();
    return 1;
}

// Whatever is typed while the hash is made, "x" too: the answer must find
// the user still in the dialogue.
int line_while_storing()
{
    prfmsg(msg::password_storing);
    outprf(usrnum);
    return 1;
}

bool password_stored(int status_code)
{
    switch (status_code) {
    case STS_PASSWORD_STORED:
        prfmsg(msg::password_changed);
        break;
    case STS_PASSWORD_NOT_STORED:
        prfmsg(msg::password_not_stored);
        break;
    case STS_PASSWORD_BUSY:
        prfmsg(msg::password_busy);
        break;
    default:
        return false;
    }
    outprf(usrnum);
    return_to_previous_module();
    return true;
}

void leave_password_prompt()
{
    forget_new_password();
    restore_echo();
}

}  // namespace

using karven::user::refused_here;

void resubmit_line(const char *line)
{
    std::memset(input, 0, INPSIZ);
    stzcpy(input, line, INPSIZ);
    inplen = static_cast<int>(std::strlen(input));
    parsin();
    hdlinp();
}

int td_command()
{
    prfmsg(msg::time_and_date, nctime(now()), ncdate(today()));
    outprf(usrnum);
    return 1;
}

int exit_command()
{
    if (refused_here(false)) return 1;
    prfmsg(msg::goodbye);
    outprf(usrnum);
    btuinj(usrnum, STS_DROP);
    return -1;
}

int password_command()
{
    if (refused_here(true)) return 1;
    prfmsg(msg::password_first);
    echsec(password_mask, password_echo_limit);
    enter_module_prompt(substate::password_first);
    outprf(usrnum);
    return -1;
}

void register_password_prompts()
{
    register_continuation(substate::password_first, first_password_entry, leave_password_prompt);
    register_continuation(substate::password_confirm, password_confirmation, leave_password_prompt);
    register_continuation(substate::password_storing, line_while_storing, nullptr, password_stored);
}

int ur_command()
{
    if (margc < 2) {
        prfmsg(msg::help_ur);
        outprf(usrnum);
        return 1;
    }
    rstrin();
    char line[INPSIZ];
    stzcpy(line, reply_command, sizeof line);
    const size_t used = std::strlen(line);
    stzcpy(line + used, input + reply_text_at, static_cast<int>(sizeof line - used));
    resubmit_line(line);
    prf("");
    return -1;
}
