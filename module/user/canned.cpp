// Canned messages: five prepared texts (messages 302..306) sent to a user on
// line for a price.  G1..G5 only ask; the send, the credit test and the
// charge happen when the user answers "Y" at the confirmation prompt, so a
// message typed by mistake costs nothing.
//
// Classes carrying class flag 0x10 pay by their own rules (options 63, 64):
//   63 off, 64 off   refused
//   63 on,  64 off   free: no test, no charge, no 187
//   63 off, 64 on    tested and charged out of paid credits
//   63 on,  64 on    tested out of paid credits, not charged, no 187
// Every other class is tested and charged out of all its credits.
#include <cstring>

#include "core/command_help.h"
#include "core/input.h"
#include "core/messages.h"
#include "core/options.h"
#include "core/startup.h"
#include "module_api/host.h"
#include "user/user_commands.h"
#include "user/user_common.h"

using karven::user::refused_here;
using karven::user::tell;

namespace {

// The third character of the line: the one after the prefix and the G.
constexpr int selector_at = 2;
// The target begins after the prefix, the two letters and one separator.
constexpr int target_at = 4;

long cost_of(int index)
{
    return canned_cost[index];
}

bool sender_class_flagged()
{
    const class_rec *cls = fndcls(usaptr->class_name);
    return cls != nullptr && (cls->class_flags & CLF_FLAG10) != 0;
}

bool sender_may_pay(long cost)
{
    if (!sender_class_flagged()) return tstcrd(cost) != 0;
    if (canned_real_flag10) return rtstcrd(cost) != 0;
    return canned_free_flag10 != 0;
}

// Why the target named cannot get a canned message now, or 0.  Asked before
// the confirmation too, so nobody is asked to pay for a send that cannot
// happen; asked again at "Y", since the target may have left meanwhile.
// onsys points the other-user globals at the target.
int target_refusal(const char *target)
{
    if (!onsys(target)) return msg::canned_not_online;
    if ((othuap->ansi_mode & ANSI_CAPABLE) == 0 || (othusp->channel_flags & CHF_GRAPHICAL)) return msg::canned_no_ansi;
    return 0;
}

void show_confirmation(int index)
{
    prfmsg(msg::canned_confirm, index + 1, l2as(cost_of(index)));
    outprf(usrnum);
}

}  // namespace

int canned_message_command()
{
    if (refused_here(true)) return 1;
    if (usrptr->channel_flags & CHF_INVISIBLE) return tell(msg::canned_invisible);
    // item_help needs the command word alone, which the raw line no longer
    // separates from the rest.
    char word[8];
    stzcpy(word, margv[0], sizeof word);
    const int words = margc;
    rstrin();
    const char selector = inplen > selector_at ? input[selector_at] : '\0';
    if (selector == 'L' || selector == 'l') return tell(msg::canned_list);
    if (selector < '1' || selector > '5' || words < 2) return item_help(word);

    session_state &s = sessions[usrnum];
    s.canned_index = static_cast<int16_t>(selector - '1');
    stzcpy(s.target_userid, input + target_at, sizeof s.target_userid);
    if (const int refusal = target_refusal(s.target_userid)) return tell(refusal);
    enter_module_prompt(substate::canned_confirm);
    show_confirmation(s.canned_index);
    return -1;
}

namespace {

// Answer "Y": delivers canned message canned_index + 1 to target_userid,
// tests and takes the cost, answers the sender.
void send_canned_message()
{
    const session_state &s = sessions[usrnum];
    const int index = s.canned_index;
    const long cost = cost_of(index);
    if (!onsys(s.target_userid)) {
        tell(msg::canned_not_online);
        return;
    }
    usrptr->channel_flags &= ~CHF_BUSY;
    if (const int refusal = target_refusal(s.target_userid)) {
        tell(refusal);
        return;
    }
    if (!sender_may_pay(cost)) {
        tell(msg::canned_no_credits);
        return;
    }
    outprf(usrnum);
    prfmlt(msg::canned_first + index, usaptr->user_id);
    if (!injoth()) {
        tell(msg::canned_not_delivered);
        return;
    }
    const bool flagged = sender_class_flagged();
    if (flagged && canned_free_flag10) return;
    const int charged = flagged && canned_real_flag10 ? rdedcrd(cost, 1) : dedcrd(cost, 1);
    // The message is out either way; a charge the host did not store (it
    // logs why) is not reported as made.
    if (!charged) return;
    prfmsg(msg::canned_charged, l2as(cost));
    outprf(usrnum);
}

// Y sends, N returns, any other answer asks again with the same number and cost.
int canned_confirmation()
{
    if (margc >= 1 && sameas(margv[0], "Y")) {
        send_canned_message();
        return_to_previous_module();
    } else if (margc >= 1 && sameas(margv[0], "N")) {
        return_to_previous_module();
    } else {
        show_confirmation(sessions[usrnum].canned_index);
    }
    return 1;
}

}  // namespace

void register_canned_prompt()
{
    register_continuation(substate::canned_confirm, canned_confirmation, nullptr);
}
