// The global command table, built once at start-up in its fixed order: the
// order decides which entry a word finds first and how the listing reads.
#include <cstring>

#include "commands/commands.h"
#include "core/karven.h"
#include "core/messages.h"
#include "core/online_list.h"
#include "core/options.h"

void add_command(char prefix, const char *name, int key_option, int help_message,
                 int (*handler)(void), int listing_message) {
    command_entry &e = command_table[command_count];
    std::memset(e.name, 0, sizeof e.name);
    e.name[0] = prefix;
    std::strcat(e.name, name);
    e.key_option = static_cast<int16_t>(key_option);
    e.help_message = static_cast<int16_t>(help_message);
    e.handler = handler;
    e.listing_message = static_cast<int16_t>(listing_message);
    ++command_count;
}

const command_entry *find_command(const char *word) {
    for (int i = 0; i < command_count; ++i)
        if (sameas(command_table[i].name, word))
            return &command_table[i];
    return nullptr;
}

void build_command_table() {
    add_command(command_prefix, "H", opt::key_help, msg::help_h, command_listing, msg::list_h);
    add_command(command_prefix, "?", opt::key_help, msg::help_h, command_listing, msg::list_h);
    add_command(command_prefix, "U", opt::key_online, msg::help_u, logon_u, msg::list_u);
}
