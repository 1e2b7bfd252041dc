// The host's state as a new process has it, between two test hosts.
#pragma once

namespace karven::test {

// Every tier's state back to new: the data folder, the clocks, the
// channel table, the modules' hooks, the logon limits, the graphical
// clients, the password pool's queues.  Only while no engine runs (the test
// host calls it after engine_stop); throws std::logic_error otherwise.
void reset_host_state();

}  // namespace karven::test
