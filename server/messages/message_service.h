// Host-side API of the message and option files, the language table and the
// output buffer (the module-facing part is module_api/services.h: opnmsg, prfmsg,
// prfbuf, ...).  Used by the engine (start-up, HOST.MCV, outprf/injoth), the
// session dialogues and the test host.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "module_api/records.h"
#include "server/common/settings.h"

struct msg_block;

namespace karven::host {

// ---- life ------------------------------------------------------------------------

// Builds the language table (languages, nlingo; clingo = 0) from the
// settings and loads data_dir()/profanity.txt.  Call before any module
// starts.  Throws StartupError (a bad language entry, a bad profanity line).
void messages_start(const HostSettings &settings);
// Closes every open message block, forgets the selection stack and every
// text variable (their routines belong to modules that are being unloaded),
// clears the output buffer.  The language table stays.
void messages_stop();

// ---- languages ---------------------------------------------------------------------

// Code ("en", "de") of language index i; "en" for an index out of range.
const std::string &language_code(int index);
// Index of a language code, -1 when the settings have no such language.
int language_index(std::string_view code);
// The language a channel reads: its language_index, or 0 when that is out
// of range; clingo when chan is null.
int language_of(const channel_rec *chan);

// ---- formatting outside the output buffer ----------------------------------------------

// Message msgnum of blk in language index `language`, formatted with the
// arguments (printf conversions of the file, text variables expanded, line
// ends "\r").  The text of en when the language lacks it; "" when blk has no
// such message.  clingo is `language` while text variables run.
std::string vformat_message(const msg_block *blk, int msgnum, int language, va_list args);
// The block selected by setmbk (nullptr when none).
msg_block *selected_block();

// ---- the output buffer ---------------------------------------------------------------

// What prfbuf..prfptr holds now.
std::string_view pending_output();

// ---- text ------------------------------------------------------------------------------

// Removes ANSI escape sequences: ESC [ parameters, intermediates and a final
// byte; ESC ] ... ending in BEL or ESC \; any other ESC, its intermediate
// bytes (0x20..0x2F) and one final byte.  For users with ANSI off.
std::string strip_ansi(std::string_view text);

}  // namespace karven::host
