// The host clock as tests set it: fixed at a time, moved on by hand, given
// back to real time.  The in-process test host and the host tests call
// these; the server itself never does.
#pragma once

#include <ctime>

namespace karven::host {

void clock_set(std::time_t t);     // fix the clock at t
void clock_advance(long seconds);  // move a fixed clock on (a clock not fixed yet is fixed at now first)
void clock_release();              // back to real time

}  // namespace karven::host
