// The engine as the in-process test host (server/testhost/) and the host
// tests drive it: a clock that moves only when told, output room set by
// hand, the daily cleanup on demand.  Nothing in the server calls these;
// production runs on real time, real sockets and the one-second tick.
#pragma once

#include <cstddef>
#include <memory>

#include "server/engine/engine.h"

namespace karven::host {

// A channel for an already authenticated user: no greeting, no logon
// prompt; complete_logon follows.
int attach_channel(std::shared_ptr<Transport> transport, bool begin_session);
// A connection holds the channel (at the logon prompt or logged on).
bool channel_in_use(int chan);
// The daily cleanup, now: every module's midnight routine, then every account
// tagged for deletion (each module's deletion routine, then the account; an
// account whose records a routine could not all remove stays, tagged, for
// the next cleanup).  The one-second tick runs it by itself when the host
// date changes.
void midnight();
// sv2's count of accounts, taken again (after accounts were added or removed
// outside a logon).
void recount_accounts();
// Capacity of one channel's output queue (settings.output_queue_bytes at attach).
void set_output_capacity(int chan, std::size_t bytes);
// manual: from now on the monotonic clock moves only by advance_monotonic_ms
// (call before engine_start); false: back to real time.
void use_manual_monotonic_clock(bool manual);
void advance_monotonic_ms(long ms);
// The host clock was set, not run: the next tick takes the new date and hour
// as they are, without a midnight or an hour change for the jump.
void clock_was_set();
// The engine's state as a new process has it (engine_state.h); only while
// the engine is stopped.
void reset_engine_state();

}  // namespace karven::host
