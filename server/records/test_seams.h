// Record files as the in-process test host reaches them: nothing in the
// server calls these.
#pragma once

#include <sqlite3.h>

namespace karven::host {

// The connection behind the first open record file named `name` (as given
// to dfaOpen, ignoring case); nullptr when none is.  Lets a test make the
// very connection a module writes through refuse its writes.
sqlite3 *dfa_database(const char *name);

}  // namespace karven::host
