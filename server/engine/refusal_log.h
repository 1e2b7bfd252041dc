// The log lines of callers turned away.  A caller in a connect loop is
// refused thousands of times a second, and a line for each would fill the
// disk and bury everything else; so the first refusal of an address (for
// one reason) is logged as it happens, the rest of that interval are
// counted, and the count is logged once the interval is over (by the
// one-second tick, or by the next refusal), one line per interval for as
// long as the refusals go on.  Main loop only.
#pragma once

#include <string>
#include <string_view>

namespace karven::host {

// The interval a refusal of one address and reason is logged once in.
inline constexpr long refusal_log_interval_ms = 60 * 1000;

// `line` (one log line, no line end; outside text in it already through
// log_text) tells that `address` was refused for `reason` (a fixed text of
// the refusing code, "ssh: logon connections").  Logged now or counted.
void log_refusal(std::string_view reason, const std::string &address, const std::string &line);

// The counts of intervals that are over, logged (the one-second tick); with
// everything, also the counts of intervals still running (engine stop).
void flush_refusals(bool everything = false);

}  // namespace karven::host
