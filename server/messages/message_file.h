// The parsed form of a message and option file (KARVEN1.MCV, HOST.MCV): the
// TOML text checked once at load, so formatting never meets a bad
// conversion.  Internal to server/messages/.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace karven::host::mcv {

// What a conversion takes from the argument list.
enum class ArgKind { int_arg, uint_arg, long_arg, ulong_arg, string_arg, char_arg };

struct Segment {
    enum class Type { literal, conversion, variable };
    Type type;
    std::string text;  // literal bytes, the whole conversion ("%-10s"), or the variable name
    ArgKind kind = ArgKind::int_arg;
    std::string bare;  // conversion without flags, width, precision ("%ld")
    int width = 0;     // variable: columns to pad its value to; negative = left-aligned
    // variable: its routine as last looked up, valid while the registry's
    // generation is still `routine_generation` (lists format one text per
    // user shown, and a look-up by name hashes the name each time).
    mutable char *(*routine)(void) = nullptr;
    mutable unsigned routine_generation = 0;
};

// One text, its line ends normalised to "\r", split into segments.
struct Text {
    std::string raw;
    std::vector<Segment> segments;
};

// Splits a text; returns the fault ("%n is refused", ...) or "" when it is sound.
std::string parse_text(std::string_view normalised, std::vector<Segment> &out);
// "\r\n", "\n" and "\r" all become "\r".
std::string normalise_line_ends(std::string_view text);
// The conversions of a text, bare, in order, joined by '|' ("%s|%d"); "" for none.
std::string conversion_list(const std::vector<Segment> &segments);

enum class OptType { yesno, number, long_, text, char_, key };
const char *type_name(OptType t);

struct Option {
    OptType type;
    long long number = 0;  // yesno: 0/1; number, long: the value; char: the byte
    long long min = 0, max = 0;
    std::string text;  // text, key, char: the value; number types: the value as text
    int line = 0;
};

struct Message {
    // texts[code]; "en" is always present
    std::vector<std::pair<std::string, Text>> texts;
    int line = 0;
    const Text *find(std::string_view code) const;
};

struct File {
    std::string name;
    std::unordered_map<int, Option> options;
    std::unordered_map<int, Message> messages;
};

// Parses and checks a whole file; throws StartupError with one line naming
// `name`, the line (and column when known) and the fault.
File parse_file(const std::string &name, std::string_view toml_text);

// Range fault text shared by the loader and the option readers.
std::string range_fault(const std::string &file, int optnum, long long value, long long min, long long max);

}  // namespace karven::host::mcv
