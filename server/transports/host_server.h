// `karven-host run`: the engine, the telnet listener and the main loop on the
// calling thread, until SIGINT or SIGTERM.
#pragma once

#include <functional>

#include "server/common/export.h"
#include "server/common/settings.h"

namespace karven::host::transports {

// What `run` does around the start of the engine.
struct RunSteps {
    // After every listener is bound, before the engine starts: the data
    // folder may be created here (data_dir() set by then).  Nothing touches
    // the data folder before this runs.
    std::function<void()> before_engine;
    // Once the listening lines are printed: the last start-up output.
    std::function<void()> started;
};

// Binds the listeners of `settings` (telnet and web), then runs steps.before_engine, starts
// the engine and runs the loop.  Prints "telnet: listening on HOST:PORT" on
// standard output once callers are accepted (the real port when 0 was asked
// for), then "web: listening on HOST:PORT".  On SIGINT or SIGTERM: every module's shutdown routine, files closed,
// returns 0.  SIGHUP reads the web endpoint's certificate again.  Start-up faults throw StartupError.
KARVEN_HOST_EXPORT int run_host(const HostSettings &settings, const RunSteps &steps = {});

}  // namespace karven::host::transports
