// The module's own input routine: the dialogues that outlast one typed line,
// kept in a table by substate that the command families fill at start-up,
// and the way back to where the user was.
#include "core/input.h"

#include <cassert>

#include "core/host_globals.h"
#include "core/preferences.h"
#include "core/selection_scopes.h"
#include "core/startup.h"
#include "module_api/host.h"

namespace {

constexpr uint32_t in_dialogue = CHF_BUSY | CHF_INMODULE;

struct continuation {
    int prompt;
    int (*on_line)();
    void (*on_leave)();
    bool (*on_status)(int);
};

// One entry per prompt the module has; a few families with one or two each.
constexpr int continuation_capacity = 8;
continuation continuations[continuation_capacity];
int continuation_count;
int (*module_itself_editor)();

const continuation *find_continuation(int prompt)
{
    for (int i = 0; i < continuation_count; ++i)
        if (continuations[i].prompt == prompt) return &continuations[i];
    return nullptr;
}

}  // namespace

void register_continuation(int prompt, int (*on_line)(), void (*on_leave)(), bool (*on_status)(int))
{
    assert(prompt != substate::module_itself && on_line != nullptr);
    for (int i = 0; i < continuation_count; ++i)
        if (continuations[i].prompt == prompt) {
            continuations[i] = {prompt, on_line, on_leave, on_status};
            return;
        }
    assert(continuation_count < continuation_capacity);
    if (continuation_count == continuation_capacity) return;
    continuations[continuation_count++] = {prompt, on_line, on_leave, on_status};
}

void register_module_itself(int (*open_editor)())
{
    module_itself_editor = open_editor;
}

bool continuation_status(int status_code)
{
    if (usrptr->module_number != static_cast<uint32_t>(karven_module_number)) return false;
    const continuation *c = find_continuation(usrptr->substate);
    if (c == nullptr || c->on_status == nullptr) return false;
    MessageScope messages;
    return c->on_status(status_code);
}

int input_routine()
{
    MessageScope messages;
    const continuation *c = find_continuation(usrptr->substate);
    const bool waits_for_host = c != nullptr && c->on_status != nullptr;
    if (margc >= 1 && sameas(margv[0], "x") && !waits_for_host) {
        if (c != nullptr && c->on_leave != nullptr) c->on_leave();
        return_to_previous_module();
        return 1;
    }
    if (usrptr->substate == substate::module_itself) {
        if (margc == 1 && samein("CONFIG", margv[0]) && module_itself_editor != nullptr)
            return module_itself_editor() != 0 ? 1 : 0;
        return 0;
    }
    if (c == nullptr) {
        return_to_previous_module();
        return 1;
    }
    // Every answer marks the user busy again, so he counts as busy for the
    // whole dialogue.
    usrptr->channel_flags |= in_dialogue;
    return c->on_line();
}

void enter_module_prompt(int prompt)
{
    session_state &s = sessions[usrnum];
    s.saved_module = static_cast<int16_t>(usrptr->module_number);
    s.saved_substate = static_cast<int16_t>(usrptr->substate);
    usrptr->module_number = static_cast<uint32_t>(karven_module_number);
    usrptr->substate = prompt;
}

void return_to_previous_module()
{
    usrptr->channel_flags &= ~in_dialogue;
    {
        FileScope file(preference_file);
        if (read_user_prefs(usaptr->user_id) && prefs.busy != 0) usrptr->channel_flags |= CHF_BUSY;
    }
    session_state &s = sessions[usrnum];
    // A user may reach the module from the host's menus without a command
    // having saved his place; the fields then hold what an earlier user of
    // the channel left.  A saved place that names no module is the top level.
    int back_module = s.saved_module;
    int back_substate = s.saved_substate;
    // A dialogue begun in the module itself saved the module as the way
    // back; leaving the module itself must not lead into it again.
    const bool leaving_module =
        static_cast<int>(usrptr->module_number) == karven_module_number && usrptr->substate == substate::module_itself;
    if (back_module < 0 || back_module >= nmods || (leaving_module && back_module == karven_module_number)) {
        back_module = 0;
        back_substate = 0;
    }
    usrptr->module_number = static_cast<uint32_t>(back_module);
    usrptr->substate = back_substate;
    point_other_at(usrnum);
    prf("");
    injoth();
}
