// The global command table's entries, the lookup of a typed command word and
// the help of one command.
#pragma once

#include <cstdint>

// ---- the global command table ----------------------------------------------
struct command_entry {
    char name[4];  // command_prefix, one or two letters, NUL
    int16_t key_option;
    int16_t help_message;
    int (*handler)(void);
    int16_t listing_message;
};
constexpr int command_capacity = 75;

// The first entry of command_table whose name equals `word` ignoring case,
// or nullptr.
const command_entry *find_command(const char *word);
// The help of one command word as typed (prefix included), or of the chat;
// selects the message block itself.  Returns 1.
int item_help(const char *word);
