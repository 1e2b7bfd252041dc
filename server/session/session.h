// The session dialogues' own controls, beyond what engine.h declares: the
// end of the logon dialogue.  (Passwords are checked and hashed on the
// password pool, server/accounts/password_pool.h.)
#pragma once

namespace karven::host {

// The channel's caller is authenticated: from now on the engine routes his
// lines and session_show_prompt shows where he is (the top-level menu first).
// The logon dialogue calls it before complete_logon; so does the test host,
// which logs users on without the dialogue.
void session_logged_on(int chan);

}  // namespace karven::host
