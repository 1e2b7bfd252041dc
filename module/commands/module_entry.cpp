// The module's entry point, where its layers meet: the core's start-up,
// handed the command layer.  The core stands below every command family and
// names none of them; the dispatcher's layer knows them all.
#include "agent/agent.h"
#include "agent/cs_handlers.h"
#include "commands/commands.h"
#include "core/startup.h"
#include "module_api/host.h"

namespace {

// A typed line may change who is busy or on which channel: the clients hear of it at once.
int command_hook_with_presence()
{
    const int handled = global_command_hook();
    check_presence();
    return handled;
}

}  // namespace

// The host finds it by name in the module library.
extern "C" __attribute__((visibility("default"))) int init__karven()
{
    return start_module({command_hook_with_presence, install_commands, menu_hint, InitglobalCS});
}
