// The way onto the one main-loop thread, for every host family: work another
// thread finishes (a password hash) is posted here and runs on the main loop.
// The queue sits below the engine, which drains it on each pass; the loop's
// owner (the server's io_context) is woken through its poster.
#pragma once

#include <functional>
#include <vector>

namespace karven::host {

// Runs fn on the main loop, after everything posted before it (the only way
// in from another thread).
void post(std::function<void()> fn);
// The owner's way to be woken: whenever work becomes due (a post, a status
// event, a cycle, a new timer) the engine hands the poster an empty function;
// the owner then calls run_pending and waits next_timer_ms again.  Without a
// poster (the test host) nothing wakes anybody: the owner calls run_pending.
void set_poster(std::function<void(std::function<void()>)> poster);

// ---- the engine's side --------------------------------------------------------------
namespace main_loop {
// Asks the owner for a pass; one request at a time until that pass runs.
void wake();
bool has_poster();
// Everything posted so far, in order; the queue is left empty.
std::vector<std::function<void()>> take_posted();
bool anything_posted();
void clear_posted();
}  // namespace main_loop

}  // namespace karven::host
