// Four small commands: TD (time and date), X (leave the system), PW (change
// the password through two secret prompts) and UR (reply through the host's
// "/r" line).
//
// PW only opens the dialogue; the module's input routine takes the two
// entries and writes the new password into the account record, where the
// host takes it out of the record and keeps nothing but its hash.
#include <cstring>

#include "core/karven.h"
#include "core/messages.h"
#include "core/options.h"
#include "user/misc_commands.h"
#include "user/misc_messages.h"
#include "user/user_common.h"
#include "user/user_messages.h"

namespace {

constexpr char password_mask = '*';
// One more than a password may have, so that a too long entry is seen and
// refused rather than silently cut to a valid length.
constexpr int password_echo_limit = 10;
// The reply text begins after the prefix, "UR" and one separator.
constexpr int reply_text_at = 4;
constexpr char reply_command[] = "/r ";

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
