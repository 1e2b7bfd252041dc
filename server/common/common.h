// Small pieces every host service family shares: the data folder, start-up
// failures, language codes and the host clock.
#pragma once

#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "server/common/export.h"

namespace karven::host {

// A fault that stops start-up (or a command-line action).  what() is the one
// line shown to the operator: file, line, option or path, and what is wrong.
class StartupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The data folder of the running host: message files, record files, host.db.
const std::filesystem::path &data_dir();
KARVEN_HOST_EXPORT void set_data_dir(const std::filesystem::path &dir);

// A language code as settings and message files write it: two or three
// lower case letters, optionally a region ("en", "de", "pt-BR").
bool is_language_code(std::string_view code);

// The host clock: wall time as the host and its modules see it (dates, times,
// weekdays, midnight).  Runs with real time until a test fixes it.
std::time_t clock_now();
std::tm clock_local();  // clock_now() broken down in local time
// Tests fix it through server/common/test_clock.h.

// Writes to a database file (host.db or a record file) that did not complete,
// counted since start: a caller compares the count before and after work it
// must know came through whole.  note_failed_write is called by the code that
// saw the failure (after logging it).
void note_failed_write();
unsigned long failed_writes();

// Text from outside (a typed user id, a peer's name, a module's text) made
// safe for one log line: control bytes, DEL, backslash and every byte of
// 0x80 and above become \xNN, so a log line can neither be split, nor
// carry terminal escapes, nor hide what was typed.
std::string log_text(std::string_view text);

}  // namespace karven::host
