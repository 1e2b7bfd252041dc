// Finding a command in the table core keeps, and its usage text, which the
// handlers of every family show when their arguments are missing or wrong.
// The command layer (commands/) fills the table at start-up.
#include "core/command_help.h"

#include <cstring>

#include "core/messages.h"
#include "core/options.h"
#include "core/selection_scopes.h"
#include "core/startup.h"
#include "module_api/host.h"

const command_entry *find_command(const char *word)
{
    for (int i = 0; i < command_count; ++i)
        if (sameas(command_table[i].name, word)) return &command_table[i];
    return nullptr;
}

namespace {

// The word asked about with the command prefix in front, when it has none:
// "H QN" asks about QN as surely as "H =QN" does, and the listing tells
// users to type H and a command.
const command_entry *find_asked(const char *word)
{
    if (const command_entry *found = find_command(word)) return found;
    if (word[0] == command_prefix || word[0] == '\0' || std::strlen(word) > sizeof command_table[0].name - 2)
        return nullptr;
    char prefixed[sizeof command_table[0].name + 1] = {command_prefix};
    stzcpy(prefixed + 1, word, sizeof prefixed - 1);
    return find_command(prefixed);
}

// The preference editor is no global command, yet it is what a user who
// asks about "CONFIG" is looking for.
bool asks_for_editor(const char *word)
{
    if (word[0] == command_prefix) ++word;
    return sameas(word, "CONFIG") != 0;
}

}  // namespace

int item_help(const char *word)
{
    MessageScope messages;
    if (word[0] == chat_prefix) {
        prfmsg(hasmkey(opt::key_chat) ? msg::help_chat : msg::no_key);
    } else if (asks_for_editor(word)) {
        prfmsg(msg::help_heading);
        prfmsg(msg::help_config);
    } else {
        const command_entry *found = find_asked(word);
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
