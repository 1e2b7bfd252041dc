// The module's own input routine: the dialogues that outlast one typed line
// (password change, canned-message confirmation, quick-note reader) and the
// way back to where the user was.
#include <cstring>

#include "core/karven.h"
#include "core/lifecycle.h"
#include "core/messages.h"
#include "core/options.h"
#include "user/misc_commands.h"
#include "user/user_commands.h"

namespace {

constexpr uint32_t in_dialogue = CHF_BUSY | CHF_INMODULE;
constexpr size_t password_min = 3;
constexpr size_t password_max = 9;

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

void first_password_entry()
{
    usrptr->channel_flags |= in_dialogue;
    rstrin();
    size_t len = std::strlen(input);
    if (len >= password_min && len <= password_max) {
        stzcpy(sessions[usrnum].target_userid, input, sizeof sessions[usrnum].target_userid);
        prfmsg(msg::password_again);
        usrptr->substate = substate::password_confirm;
    } else {
        prfmsg(msg::password_bad_length);
        prfmsg(msg::password_first);
    }
    outprf(usrnum);
}

void password_confirmation()
{
    usrptr->channel_flags |= in_dialogue;
    rstrin();
    const char *first = sessions[usrnum].target_userid;
    if (std::strcmp(input, first) == 0) {
        account_rec account;
        FileScope file(accbb);
        if (dfaAcqLock(&account, usaptr->user_id, 0, DFA_EQUAL, 0)) {
            // The host hashes a password written into the account file and
            // clears the field; the on-line copy is left without the secret,
            // so no display can show it.
            stzcpy(account.password, first, sizeof account.password);
            prfmsg(msg::password_changed);
            dfaUpdate(&account);
        }
    } else {
        prfmsg(msg::password_mismatch);
    }
    forget_new_password();
    restore_echo();
    outprf(usrnum);
    return_to_previous_module();
}

void canned_confirmation()
{
    usrptr->channel_flags |= in_dialogue;
    if (margc >= 1 && sameas(margv[0], "Y")) {
        send_canned_message();
        return_to_previous_module();
    } else if (margc >= 1 && sameas(margv[0], "N")) {
        return_to_previous_module();
    } else {
        show_canned_confirmation();
    }
}

}  // namespace

int input_routine()
{
    MessageScope messages;
    int sub = usrptr->substate;
    if (margc >= 1 && sameas(margv[0], "x")) {
        if (sub == substate::password_first || sub == substate::password_confirm) {
            forget_new_password();
            restore_echo();
        }
        return_to_previous_module();
        return 1;
    }
    switch (sub) {
    case substate::module_itself:
        return 0;
    case substate::password_first:
        first_password_entry();
        return 1;
    case substate::password_confirm:
        password_confirmation();
        return 1;
    case substate::canned_confirm:
        canned_confirmation();
        return 1;
    case substate::note_reader:
        usrptr->channel_flags |= in_dialogue;
        return quick_note_reader_input();
    case substate::note_reply:
        usrptr->channel_flags |= in_dialogue;
        return quick_note_reply_input();
    default:
        return_to_previous_module();
        return 1;
    }
}

void enter_module_prompt(int prompt)
{
    session_state &s = sessions[usrnum];
    s.saved_module = static_cast<int16_t>(usrptr->module_number);
    s.saved_substate = static_cast<int16_t>(usrptr->substate);
    usrptr->module_number = static_cast<uint32_t>(karven_module_number);
    usrptr->substate = prompt;
}

void return_to_previous_module()
{
    usrptr->channel_flags &= ~in_dialogue;
    {
        FileScope file(preference_file);
        if (read_user_prefs(usaptr->user_id) && prefs.busy != 0) usrptr->channel_flags |= CHF_BUSY;
    }
    session_state &s = sessions[usrnum];
    // A user may reach the module from the host's menus without a command
    // having saved his place; the fields then hold what an earlier user of
    // the channel left.  A saved place that names no module is the top level.
    int back_module = s.saved_module;
    int back_substate = s.saved_substate;
    if (back_module < 0 || back_module >= nmods) {
        back_module = 0;
        back_substate = 0;
    }
    usrptr->module_number = static_cast<uint32_t>(back_module);
    usrptr->substate = back_substate;
    point_other_at(usrnum);
    prf("");
    injoth();
}
