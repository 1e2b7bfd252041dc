// The client agent "KARVEN": graphical clients' requests and its hooks.
#pragma once

// Registers the agent, its hooks and the payload descriptor of "sau:ps";
// returns what the host's register_dpkfda returns.  Called once, last in
// start-up.
int InitglobalCS();
