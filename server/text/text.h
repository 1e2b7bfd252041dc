// Host-side helpers of the text, time and input family (the module-facing
// part is module_api/services.h).
#pragma once

#include <cstdarg>
#include <filesystem>
#include <string>
#include <string_view>

namespace karven::host {

// Host packed dates and times: day in bits 0..4, month in bits 5..8, years
// since 1980 in bits 9..15; hour in bits 11..15, minute in bits 5..10,
// seconds / 2 in bits 0..4.
int pack_date(int year, int month, int day);
int pack_time(int hour, int minute, int second);

// ASCII letters in lower case; every other byte as it is.
std::string lower_ascii(std::string s);

// printf formatting into a string of any length (args is used up); "" when
// the C library refuses the format.
std::string vformat_text(const char *fmt, va_list args);
// The same into `out`, which keeps its capacity: no allocation once it has
// held a text as long (spr formats into a few such strings again and again).
void vformat_text_into(std::string &out, const char *fmt, va_list args);

// The sysop's profanity list: one "word rating" per line (rating 1..3),
// '#' starts a comment, a word may use '?' and '*'.  A missing file is an
// empty list; a bad line throws StartupError naming file and line.
void load_profanity(const std::filesystem::path &file);
// Replaces the list from text (the same format); `name` is used in errors.
void load_profanity_text(std::string_view text, const std::string &name);

}  // namespace karven::host
