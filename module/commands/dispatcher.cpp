// The global-command hook: every line typed anywhere passes through here
// before the host sees it, so unprefixed lines leave after a few compares.
#include "commands/commands.h"
#include "core/command_help.h"
#include "core/messages.h"
#include "core/online_list.h"
#include "core/options.h"
#include "core/selection_scopes.h"
#include "module_api/host.h"
#include "user/user_commands.h"

namespace {

// Rates the raw line; a line above option 101 is refused here so that no
// handler ever sees it.  Leaves the line unparsed.
bool passes_profanity_test()
{
    rstrin();
    if (profan(input) <= max_profanity) return true;
    prfmsg(msg::too_profane);
    outprf(usrnum);
    return false;
}

int run_command(const command_entry &entry)
{
    if (usrptr->channel_state == CHS_LOGON) {
        prfmsg(msg::still_logging_on);
        outprf(usrnum);
        return 1;
    }
    if (!hasmkey(entry.key_option)) return 0;
    if (!passes_profanity_test()) return 1;
    parsin();
    return entry.handler();
}

}  // namespace

int global_command_hook()
{
    if (margc == 0) return 0;
    const char *word = margv[0];
    if (sameas(word, "/go")) return 0;
    char first = word[0];
    if (first != command_prefix && first != chat_prefix && first != online_prefix) return 0;
    MessageScope messages;
    if (const command_entry *entry = find_command(word)) return run_command(*entry);
    if (first == chat_prefix) {
        if (!hasmkey(opt::key_chat)) return 0;
        if (!passes_profanity_test()) return 1;
        parsin();
        global_chat();
        return 1;
    }
    if (first == online_prefix) {
        if (word[1] == '\0' && margc == 1 && hasmkey(opt::key_online)) return logon_u();
        return 0;
    }
    return handle_quicknote() ? 1 : 0;
}
