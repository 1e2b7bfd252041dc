// The host's full-screen forms (the fsd* family of module_api/services.h) as the
// engine sees them.  While a form is up its channel hands keys, not lines
// (Transport::set_raw_keys), for the full-screen form; the line-mode form
// takes lines.  Text injected meanwhile waits and is shown when it ends.
#pragma once

#include <string>
#include <string_view>

namespace karven::host::forms {

// A form is up on chan (started with fsdego, done not yet called).
bool form_open(int chan);
// A typed line on chan: true when the line-mode form took it.
bool form_line(int chan, const std::string &line);
// Keys from a channel in raw-key mode, as they came (escape sequences may
// be split across calls).
void form_keys(int chan, std::string_view keys);
// The terminal on chan changed its size: a full-screen form is drawn again.
void form_redraw(int chan);
// Injected text for chan (as its queue holds it): true when a form holds it
// back until it ends.
bool form_hold(int chan, std::string_view wire_text);
// The channel is free again: its form, if any, goes without done.
void form_forget(int chan);

}  // namespace karven::host::forms
