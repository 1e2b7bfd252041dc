// The input routine and the module's own prompts: a line typed while the
// channel is in the module goes to the prompt the user was moved into.
#pragma once

// ---- continuation substates of the module's own prompts ---------------------
namespace substate {
constexpr int module_itself = 0;
constexpr int password_first = 289;
constexpr int password_confirm = 290;
// The new password is being stored: the host's STS_PASSWORD_* event ends it.
constexpr int password_storing = 294;
// A client's new password is being stored: its request waits for the event.
constexpr int client_password_storing = 298;
constexpr int canned_confirm = 301;
constexpr int note_reader = -1;
constexpr int note_reply = -2;
}  // namespace substate

// ---- the module's own prompts -----------------------------------------------
// Saves where the user is (saved_module, saved_substate) and moves him into
// the module's own prompt `prompt` (a continuation substate); the input
// routine then takes his lines until return_to_previous_module.
void enter_module_prompt(int prompt);
// Gives the module's own prompt `prompt` (a continuation substate other than
// module_itself) its routines; the command family that opens the prompt
// calls this at start-up.  For each line typed there the input routine sets
// the busy and in-module flags and returns what on_line returns; when the
// user leaves with "x", on_leave (when not null) runs before he is returned.
// A prompt that waits for the host (on_status not null) gets the channel's
// status events while the user is there: on_status returns true for an event
// it took.  Such a prompt takes no exit word, so the host's answer still
// finds the user in it; its lines all go to on_line.  A prompt registered
// again keeps the later routines.
void register_continuation(int prompt, int (*on_line)(), void (*on_leave)(), bool (*on_status)(int) = nullptr);
// What a line at the module itself (substate module_itself) that names the
// preference editor opens: the editor's family registers it at start-up.
// The routine returns nonzero when it took the line.
void register_module_itself(int (*open_editor)());
// Ends a module prompt: the user is back where enter_module_prompt found him
// (the top level when nothing valid was saved), with his busy preference.
void return_to_previous_module();
// A line typed while the channel's module number is the module's own.
int input_routine();
// A status event for a channel at one of the module's prompts that waits for
// the host (register_continuation): true when that prompt took it.
bool continuation_status(int status_code);
