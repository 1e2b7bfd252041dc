// The global command table, its dispatcher and the command help.
#pragma once

#include "module_api/host.h"

// Appends one entry to command_table: the prefix character, then `name` (one
// or two letters).  Start-up only; the caller stays within the table's room.
void add_command(char prefix, const char *name, int key_option, int help_message, int (*handler)(void),
                 int listing_message);
// Start-up: fills the table in its fixed order and has the command families
// register the continuations of their prompts.
void install_commands();
// Offered every typed line before the host sees it.  0 = not taken;
// otherwise what the command's handler returned (1 answered, -1 the user was
// moved into a prompt or the line re-submitted).
int global_command_hook();
// The lines under the host's main menu: the prefixes, the listing, the chat.
void menu_hint();
// H and ?: the commands the user's keys allow, or help on one command.
int command_listing();
// Shows the listing line of the first table entry named `name` (prefix
// included) whose key the user holds; nothing when there is none.
void show_listing_line(const char *name);
