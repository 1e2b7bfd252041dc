// `karven-host run`: the engine, the telnet listener and the main loop on the
// calling thread, until SIGINT or SIGTERM.
#pragma once

#include "server/common/settings.h"

namespace karven::host::net {

// Starts the engine with `settings` (data_dir() already set), listens, and
// runs the loop.  Prints "telnet: listening on HOST:PORT" on standard output
// once the port is open (the real port when 0 was asked for).  On SIGINT or
// SIGTERM: every module's shutdown routine, files closed, returns 0.
// Start-up faults throw StartupError.
int run_host(const HostSettings &settings);

}  // namespace karven::host::net
