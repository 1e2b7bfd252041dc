// Finding a command in the table core keeps, and its usage text, which the
// handlers of every family show when their arguments are missing or wrong.
// The command layer (commands/) fills the table at start-up.
#include "core/karven.h"
#include "core/messages.h"
#include "core/options.h"

const command_entry *find_command(const char *word)
{
    for (int i = 0; i < command_count; ++i)
        if (sameas(command_table[i].name, word)) return &command_table[i];
    return nullptr;
}

int item_help(const char *word)
{
    MessageScope messages;
    if (word[0] == chat_prefix) {
        prfmsg(hasmkey(opt::key_chat) ? msg::help_chat : msg::no_key);
    } else {
        const command_entry *found = find_command(word);
        if (!found) {
            prfmsg(msg::help_unknown, word);
        } else if (hasmkey(found->key_option)) {
            prfmsg(msg::help_heading);
            prfmsg(found->help_message);
        } else {
            prfmsg(msg::no_key);
        }
    }
    outprf(usrnum);
    return 1;
}
