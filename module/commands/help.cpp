// H and ?: the listing of the commands a user's keys allow, or the usage
// text of one command (item_help, core/command_help.cpp).
#include "commands/commands.h"
#include "core/command_help.h"
#include "core/messages.h"
#include "core/options.h"
#include "core/selection_scopes.h"
#include "core/startup.h"
#include "module_api/host.h"

namespace {

// Names without the prefix, each followed by one blank.  A name stands for
// every command that shares its listing line (G1 for G1..G5 and GL, M0 for
// M and M0..M9, H for ?).
const char user_command_names[] =
    "QN A AI B CD CL D DC E H I G1 L LM M0 ML NF NO P PP PW Q QT RC RE SP TD T U UR UH X XF ";
const char sysop_command_names[] = "CH DL IV KL KY LU PD PS ST SU SW UB ";

void list_names(const char *names)
{
    const char *p = names;
    while (*p != '\0') {
        char name[4] = {command_prefix, p[0], '\0', '\0'};
        ++p;
        if (*p != ' ' && *p != '\0') {
            name[2] = *p;
            ++p;
        }
        if (*p == ' ') ++p;
        show_listing_line(name);
    }
}

}  // namespace

void show_listing_line(const char *name)
{
    for (int i = 0; i < command_count; ++i) {
        const command_entry &e = command_table[i];
        if (sameas(e.name, name) && hasmkey(e.key_option)) {
            prfmsg(e.listing_message);
            return;
        }
    }
}

int command_listing()
{
    if (margc > 1) return item_help(margv[1]);
    prfmsg(msg::listing_heading);
    list_names(user_command_names);
    if (hasmkey(opt::key_chat)) prfmsg(msg::list_chat);
    prfmsg(msg::list_config);
    if (online_prefix != '\0')
        prfmsg(msg::listing_online_line, online_prefix);
    else
        prf("\r\r");
    list_names(sysop_command_names);
    prf("\r");
    outprf(usrnum);
    return 1;
}

void menu_hint()
{
    MessageScope messages;
    prfmsg(msg::menu_hint_commands);
    if (hasmkey(opt::key_chat)) prfmsg(msg::menu_hint_chat);
    if (online_prefix != '\0') prfmsg(msg::menu_hint_online, online_prefix);
}
