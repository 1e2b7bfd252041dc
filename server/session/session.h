// The session dialogues' own controls, beyond what engine.h declares: the
// end of the logon dialogue, and the worker threads that check and hash
// passwords off the main loop.
#pragma once

#include <functional>

namespace karven::host {

// The channel's caller is authenticated: from now on the engine routes his
// lines and session_show_prompt shows where he is (the top-level menu first).
// The logon dialogue calls it before complete_logon; so does the test host,
// which logs users on without the dialogue.
void session_logged_on(int chan);

// Runs `work` on a worker thread, then `done` on the main loop (through
// post()).  At most a few jobs run at once: each password check takes about
// 64 MiB and 0.1 s, and a crowd of callers must not multiply that.
void run_on_worker(std::function<void()> work, std::function<void()> done);

// Blocks until every job started so far has posted its `done`.  The test host
// (and tests) call it before running the loop's pending work, so a password
// check has answered by the time the output is read.  Main loop only.
void session_wait_workers();
// Jobs handed to the workers since the process started.  A caller that runs
// the loop's pending work compares it before and after: a change means a job
// started meanwhile, whose answer is still to come.
unsigned long long session_worker_jobs();

// Joins the worker threads (server shutdown, after the loop has stopped).
void session_stop_workers();

}  // namespace karven::host
