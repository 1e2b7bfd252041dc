// The session dialogues: the logon prompts and the host's own top-level
// menu, which the engine calls for its channels once engine_start was handed
// session_dialogues().  (Passwords are checked and hashed on the password
// pool, server/accounts/password_pool.h.)
#pragma once

#include <functional>
#include <string>

#include "server/engine/engine.h"

namespace karven::host {

// The four below, for engine_start.
SessionDialogues session_dialogues();

void session_begin(int chan);                          // a new channel: greet, ask User-ID
void session_line(int chan, const std::string &line);  // a line before logon is complete
void session_top_level(int chan);                      // a line at module 0 nobody took; in input/margv
void session_show_prompt(int chan);                    // show the prompt of where the user is
// A graphical client's channel and logon (SessionDialogues::begin_client and
// client_logon).
void session_begin_client(int chan);
void session_client_logon(int chan, const std::string &id, const std::string &password, bool take_over,
                          std::function<void(ClientLogon)> done);
void session_client_open(int chan, std::function<void(ClientLogon)> done);

// The channel's caller is authenticated: from now on the engine routes his
// lines and session_show_prompt shows where he is (the top-level menu first).
// The logon dialogue calls it before complete_logon; so does the test host,
// which logs users on without the dialogue.
void session_logged_on(int chan);

}  // namespace karven::host
