// The module's entry point, where its layers meet: the core's start-up,
// handed the command layer.  The core stands below every command family and
// names none of them; the dispatcher's layer knows them all.
#include "agent/agent.h"
#include "commands/commands.h"
#include "core/karven.h"
#include "core/lifecycle.h"

int init__karven()
{
    return start_module({global_command_hook, install_commands, menu_hint, InitglobalCS});
}
