/*
 * Turns the TOML text of a message file into a File of numbered options and messages, checking it
 * on the way. parse_file walks the opt and msg tables and hands their entries to parse_option or
 * parse_message; the latter has parse_text split the texts into segments, which the formatter
 * later walks without parsing again. A fault in the content ends the load with a StartupError that
 * names the file and usually the line, so a caller gets a complete File or none. parse_text alone
 * returns its fault as a string, empty for success, and its caller adds the place.
 */
#include "server/messages/message_file.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstring>
#include <optional>

#include <toml++/toml.h>

#include "server/common/common.h"

namespace karven::host::mcv {

namespace {

constexpr int max_number = 32767;  // command tables keep numbers in 16 bits
constexpr int max_width = 999;     // a wider field is a typo, not a layout
constexpr std::size_t max_key_name = 15;

std::string where(const std::string &name, int line, int column = 0)
{
    if (line <= 0) return name;
    std::string out = name + " line " + std::to_string(line);
    if (column > 0) out += ", column " + std::to_string(column);
    return out;
}

// Must not return: callers dereference a node straight after the check that called fail for a null
// one.
[[noreturn]] void fail(const std::string &name, int line, const std::string &fault, int column = 0)
{
    throw StartupError(where(name, line, column) + ": " + fault);
}

int line_of(const toml::node &n)
{
    return static_cast<int>(n.source().begin.line);
}
int column_of(const toml::node &n)
{
    return static_cast<int>(n.source().begin.column);
}
int line_of(const toml::key &k, const toml::node &n)
{
    const int l = static_cast<int>(k.source().begin.line);
    return l > 0 ? l : line_of(n);
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// A key of [opt.N] or [msg.N]: a whole number 0..32767.
bool parse_number(std::string_view s, int &out)
{
    // Five characters at most cannot overflow an int. "-5" parses but fails the range test, "7x"
    // fails because end stops short, and "07" is accepted as 7.
    if (s.empty() || s.size() > 5) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc{} && end == s.data() + s.size() && out >= 0 && out <= max_number;
}

// int, unsigned and char conversions all take an int-sized argument; the
// class is what must agree between the languages of one message.
int arg_class(ArgKind k)
{
    switch (k) {
    case ArgKind::long_arg:
    case ArgKind::ulong_arg:
        return 1;
    case ArgKind::string_arg:
        return 2;
    default:
        return 0;
    }
}

// Literals and variables take no argument from the caller and are left out: "%s ${NAME} %ld" gives
// {2, 1}.
std::vector<int> arg_classes(const std::vector<Segment> &segments)
{
    std::vector<int> out;
    for (const Segment &s : segments)
        if (s.type == Segment::Type::conversion) out.push_back(arg_class(s.kind));
    return out;
}

// The cast matters: isalnum is undefined for a negative char, which a UTF-8 byte can be.
bool is_name_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Keeps quoted text from breaking up an error message: an ESC byte is shown as \x1B. Bytes from
// 0x20 up pass unchanged, so UTF-8 stays readable.
std::string printable(std::string_view s)
{
    std::string out;
    for (char c : s) {
        if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(c));
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<OptType> parse_type(std::string_view s)
{
    if (s == "yesno") return OptType::yesno;
    if (s == "number") return OptType::number;
    if (s == "long") return OptType::long_;
    if (s == "text") return OptType::text;
    if (s == "char") return OptType::char_;
    if (s == "key") return OptType::key;
    return std::nullopt;
}

// One numbered table as found in the file, kept until parse_file looks for numbers used twice.
struct Definition {
    int number;
    std::string label;  // "opt.5"
    int line;
};

// Builds an option from its table or throws at the first fault. Unknown keys are checked first, so
// a misspelt "mim" is reported as such and not as a missing min. The label must be "opt." and the
// number in digits, because the range check reads the number back from it. The help text is
// checked but not stored.
Option parse_option(const std::string &file, const std::string &label, const toml::table &t, int line)
{
    for (auto &&[k, v] : t) {
        const std::string_view key = k.str();
        if (key != "type" && key != "value" && key != "min" && key != "max" && key != "help")
            fail(file, line_of(k, v),
                 label + ": unknown key \"" + std::string(key) + "\" (an option has type, value, min, max and help)");
    }
    if (const toml::node *h = t.get("help"); h && !h->is_string())
        fail(file, line_of(*h), label + ": help must be a text", column_of(*h));

    const toml::node *type_node = t.get("type");
    if (!type_node) fail(file, line, label + " has no type");
    // Tested before as_string, which gives a null pointer for a node of another type.
    if (!type_node->is_string())
        fail(file, line_of(*type_node), label + ": type must be a text", column_of(*type_node));
    const std::string type_text = type_node->as_string()->get();
    const std::optional<OptType> type = parse_type(type_text);
    if (!type)
        fail(file, line_of(*type_node),
             label + ": unknown type \"" + type_text + "\" (yesno, number, long, text, char or key)",
             column_of(*type_node));

    Option opt;
    opt.type = *type;
    opt.line = line;
    const toml::node *value = t.get("value");
    if (!value) fail(file, line, label + " has no value");
    const int vline = line_of(*value), vcol = column_of(*value);
    const bool ranged = opt.type == OptType::number || opt.type == OptType::long_;
    const toml::node *min = t.get("min"), *max = t.get("max");
    // At least one of the two is present when this fails, so the line is taken from whichever
    // exists.
    if (!ranged && (min || max))
        fail(file, line_of(min ? *min : *max), label + ": min and max belong to number and long options only");

    switch (opt.type) {
    case OptType::yesno:
        if (!value->is_boolean()) fail(file, vline, label + ": a yesno value is true or false", vcol);
        opt.number = value->as_boolean()->get() ? 1 : 0;
        opt.text = opt.number ? "yes" : "no";
        break;
    case OptType::number:
    case OptType::long_: {
        // The width of long depends on the platform, so the limits do too. TOML integers have 64
        // bits and need this check before they count as an int or a long.
        const long long lo = opt.type == OptType::number ? INT_MIN : LONG_MIN;
        const long long hi = opt.type == OptType::number ? INT_MAX : LONG_MAX;
        // Shared by min, max and value. Only min and max can be null here, since a missing value
        // was refused above; an absent node has no line, so the table's line is reported.
        auto integer = [&](const toml::node *n, const char *what) {
            if (!n) fail(file, line, label + ": a " + type_text + " option needs min and max");
            if (!n->is_integer())
                fail(file, line_of(*n), label + ": " + what + " must be a whole number", column_of(*n));
            const long long x = n->as_integer()->get();
            if (x < lo || x > hi)
                fail(file, line_of(*n),
                     label + ": " + what + " " + std::to_string(x) + " does not fit a " + type_text + " option",
                     column_of(*n));
            return x;
        };
        opt.min = integer(min, "min");
        opt.max = integer(max, "max");
        opt.number = integer(value, "value");
        if (opt.min > opt.max)
            fail(file, line_of(*min),
                 label + ": min " + std::to_string(opt.min) + " is above max " + std::to_string(opt.max));
        // substr(4) drops "opt.", so "opt.5" gives 5. With min 1, max 10 and value 12 the fault
        // reads "option 5 = 12 is outside 1..10" after the file name.
        if (opt.number < opt.min || opt.number > opt.max)
            throw StartupError(range_fault(file, std::stoi(label.substr(4)), opt.number, opt.min, opt.max));
        opt.text = std::to_string(opt.number);
        break;
    }
    case OptType::text:
    case OptType::key:
    case OptType::char_:
        if (!value->is_string()) fail(file, vline, label + ": a " + type_text + " value is a text in quotes", vcol);
        opt.text = value->as_string()->get();
        if (opt.type == OptType::text) opt.text = normalise_line_ends(opt.text);
        if (opt.type == OptType::char_) {
            // size() counts bytes, so an empty text and a letter such as ü, two bytes in UTF-8,
            // are both refused.
            if (opt.text.size() != 1)
                fail(file, vline,
                     label + ": a char option holds exactly one character, not \"" + printable(opt.text) + "\"", vcol);
            opt.number = static_cast<unsigned char>(opt.text[0]);
        }
        if (opt.type == OptType::key && opt.text.size() > max_key_name)
            fail(file, vline, label + ": key name \"" + opt.text + "\" is longer than 15 characters", vcol);
        break;
    }
    return opt;
}

// Collects the texts by language code, puts en first and then compares the other languages with
// it. The caller of prfmsg passes the same arguments whatever language is chosen, so a translation
// that takes other arguments would make the formatter read the wrong types.
Message parse_message(const std::string &file, const std::string &label, const toml::table &t, int line)
{
    Message msg;
    msg.line = line;
    for (auto &&[k, v] : t) {
        const std::string code(k.str());
        if (code == "help") {
            if (!v.is_string()) fail(file, line_of(v), label + ": help must be a text", column_of(v));
            continue;
        }
        if (!is_language_code(code))
            fail(file, line_of(k, v),
                 label + ": unknown key \"" + code +
                     "\" (a message has texts by language code, such as en or de, and help)");
        if (!v.is_string()) fail(file, line_of(v), label + " " + code + ": a text is written in quotes", column_of(v));
        Text text;
        text.raw = normalise_line_ends(v.as_string()->get());
        if (std::string fault = parse_text(text.raw, text.segments); !fault.empty())
            fail(file, line_of(v), label + " " + code + ": " + fault, column_of(v));
        msg.texts.emplace_back(code, std::move(text));
    }
    auto en = std::find_if(msg.texts.begin(), msg.texts.end(), [](auto &p) { return p.first == "en"; });
    if (en == msg.texts.end()) fail(file, line, label + " has no en text (en is the fallback of every language)");
    // Moves en to the front and keeps the order of the others: de, en, fr becomes en, de, fr. The
    // comparison below relies on en being front().
    std::rotate(msg.texts.begin(), en, en + 1);
    const std::vector<int> reference = arg_classes(msg.texts.front().second.segments);
    for (auto &[code, text] : msg.texts) {
        // Classes must agree in number and order. "%d %s" gives {0, 2}, so "%s %d" with {2, 0} is
        // refused, while "%5u %s" passes because width and sign do not count.
        if (arg_classes(text.segments) != reference) {
            // Cannot be null: the code was read from this same table.
            const toml::node *n = t.get(code);
            fail(file, line_of(*n),
                 label + " " + code + ": the conversions \"" + conversion_list(text.segments) +
                     "\" do not take the arguments of en \"" + conversion_list(msg.texts.front().second.segments) +
                     "\"",
                 column_of(*n));
        }
    }
    return msg;
}

}  // namespace

const char *type_name(OptType t)
{
    switch (t) {
    case OptType::yesno:
        return "yesno";
    case OptType::number:
        return "number";
    case OptType::long_:
        return "long";
    case OptType::text:
        return "text";
    case OptType::char_:
        return "char";
    case OptType::key:
        return "key";
    }
    // Reached only by a value outside the enum, as the switch covers the types parse_type can
    // return.
    return "?";
}

std::string range_fault(const std::string &file, int optnum, long long value, long long min, long long max)
{
    return file + ": option " + std::to_string(optnum) + " = " + std::to_string(value) + " is outside " +
           std::to_string(min) + ".." + std::to_string(max);
}

// Exact match only, with no fallback to en. The pointer leads into texts and holds only as long as
// that vector is unchanged.
const Text *Message::find(std::string_view code) const
{
    for (const auto &[c, text] : texts)
        if (c == code) return &text;
    return nullptr;
}

// Makes each line end a single CR: before an LF the CR is dropped, and the LF then turns into CR.
// "a\r\nb\nc" becomes "a\rb\rc"; a lone CR stays as it is.
std::string normalise_line_ends(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i] == '\n' ? '\r' : text[i];
    }
    return out;
}

// Splits a message text into literals, conversions and variables in reading order. "Hi %-5s,
// 100%%" gives the literal "Hi ", the conversion "%-5s" and the literal ", 100%". After a fault,
// out holds only the segments found before it and must not be used.
std::string parse_text(std::string_view t, std::vector<Segment> &out)
{
    out.clear();
    std::string literal;
    // Ends the literal collected so far; it has to run before another segment is pushed or the
    // order is lost. An empty literal adds no segment, and clear() gives the moved-from string a
    // known state.
    auto flush = [&] {
        if (!literal.empty()) out.push_back({Segment::Type::literal, std::move(literal), ArgKind::int_arg, {}});
        literal.clear();
    };
    for (std::size_t i = 0; i < t.size();) {
        const char c = t[i];
        if (c == '%') {
            // Stored as one percent sign, because the formatter copies literals without passing
            // them through snprintf.
            if (i + 1 < t.size() && t[i + 1] == '%') {
                literal += '%';
                i += 2;
                continue;
            }
            // j runs ahead while i stays on the percent sign, so faults can quote the whole
            // conversion. The NUL test is needed because strchr also finds the terminator of its
            // set and would take a NUL byte for a flag.
            std::size_t j = i + 1;
            while (j < t.size() && t[j] != '\0' && std::strchr("-+ #0", t[j])) ++j;
            // Moves j past the digits; having none is fine. A * would take an extra argument that
            // the segment does not record, putting the formatter out of step with the caller. The
            // length test comes first, so stoi sees three digits at most.
            auto number = [&](const char *what) -> std::string {
                if (j < t.size() && t[j] == '*')
                    return "%* is refused (write the " + std::string(what) + " as a number)";
                const std::size_t start = j;
                while (j < t.size() && is_digit(t[j])) ++j;
                if (j - start > 3 || (j > start && std::stoi(std::string(t.substr(start, j - start))) > max_width))
                    return "the " + std::string(what) + " in \"" + printable(t.substr(i, j - i)) + "\" is above 999";
                return "";
            };
            if (std::string fault = number("width"); !fault.empty()) return fault;
            if (j < t.size() && t[j] == '.') {
                ++j;
                if (std::string fault = number("precision"); !fault.empty()) return fault;
            }
            // Takes one length letter only. In "%lld" the second l becomes the conversion letter
            // and is refused as unknown.
            char length = 0;
            if (j < t.size() && (t[j] == 'l' || t[j] == 'h')) length = t[j++];
            if (j >= t.size())
                return "the conversion \"" + printable(t.substr(i)) + "\" is not complete at the end of the text";
            const char conv = t[j];
            const std::string spec(t.substr(i, j - i + 1));
            // Refused because printf would write through its argument instead of showing it.
            if (conv == 'n') return "%n is refused";
            Segment seg{Segment::Type::conversion, spec, ArgKind::int_arg, {}};
            bool known = true;
            // The kind picks the type the formatter takes with va_arg, so it must match what spec
            // tells snprintf to expect. An h leaves the kind alone, since a short is passed as an
            // int.
            switch (conv) {
            case 'd':
            case 'i':
                seg.kind = length == 'l' ? ArgKind::long_arg : ArgKind::int_arg;
                break;
            case 'u':
            case 'x':
            case 'X':
                seg.kind = length == 'l' ? ArgKind::ulong_arg : ArgKind::uint_arg;
                break;
            case 'c':
                seg.kind = ArgKind::char_arg;
                // With l these would expect wide characters, which the formatter does not pass.
                known = length == 0;
                break;
            case 's':
                seg.kind = ArgKind::string_arg;
                known = length == 0;
                break;
            default:
                known = false;
            }
            if (!known)
                return "unknown conversion \"" + printable(spec) +
                       "\" (%s %d %i %u %c %x %X, %ld %li %lu %lx, %% for a percent sign)";
            // The conversion without flags, width and precision, for error messages: "%-5ld"
            // becomes "%ld".
            seg.bare = std::string("%") + (length ? std::string(1, length) : std::string()) + conv;
            flush();
            out.push_back(std::move(seg));
            i = j + 1;
        } else if (c == '$' && i + 1 < t.size() && t[i + 1] == '{') {
            // Without a closing brace the name runs to the end of the text; the check below
            // refuses that before close is used to move on. A $ with no brace after it is plain
            // text.
            const std::size_t close = t.find('}', i + 2);
            std::string_view name = close == std::string_view::npos ? t.substr(i + 2) : t.substr(i + 2, close - i - 2);
            // ${NAME:-12} left-aligns the value in 12 columns, ${NAME:12}
            // right-aligns it; a longer value is not cut.
            int width = 0;
            bool width_ok = true;
            if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
                std::string_view spec = name.substr(colon + 1);
                name = name.substr(0, colon);
                const bool left = !spec.empty() && spec.front() == '-';
                if (left) spec.remove_prefix(1);
                // from_chars accepts a minus sign itself, so ":--5" arrives here as -5 and fails
                // the lower limit. Zero is refused as well, because a width of 0 stands for no
                // width given.
                auto [end, ec] = std::from_chars(spec.data(), spec.data() + spec.size(), width);
                width_ok = !spec.empty() && ec == std::errc{} && end == spec.data() + spec.size() && width >= 1 &&
                           width <= 999;
                // The sign carries the side: the formatter pads after the value for -12 and before
                // it for 12.
                if (left) width = -width;
            }
            // These are the characters register_textvar accepts, so a name that passes here can
            // also be registered.
            if (close == std::string_view::npos || name.empty() || !width_ok ||
                !std::all_of(name.begin(), name.end(), is_name_char))
                return "bad text variable \"" +
                       printable(t.substr(i, close == std::string_view::npos ? 12 : close - i + 1)) +
                       "\" (write ${NAME} or ${NAME:-12}: letters, digits and _)";
            flush();
            Segment seg{Segment::Type::variable, std::string(name), ArgKind::int_arg, {}};
            seg.width = width;
            out.push_back(std::move(seg));
            i = close + 1;
        } else {
            literal += c;
            ++i;
        }
    }
    // Text after the last conversion or variable is still waiting in literal.
    flush();
    return "";
}

// Shows what a text takes, for the message about languages that disagree: "%-5s of %03d" gives
// "%s|%d", and a text without conversions gives an empty string.
std::string conversion_list(const std::vector<Segment> &segments)
{
    std::string out;
    for (const Segment &s : segments) {
        if (s.type != Segment::Type::conversion) continue;
        if (!out.empty()) out += '|';
        out += s.bare;
    }
    return out;
}

File parse_file(const std::string &name, std::string_view toml_text)
{
    toml::table root;
    try {
        // The name goes along as the source path. A syntax error is turned into a StartupError
        // below, so callers meet one kind of exception for a bad file.
        root = toml::parse(toml_text, name);
    } catch (const toml::parse_error &e) {
        fail(name, static_cast<int>(e.source().begin.line), std::string(e.description()),
             static_cast<int>(e.source().begin.column));
    }
    File file;
    file.name = name;
    std::vector<Definition> defined;
    for (auto &&[k, v] : root) {
        const std::string part(k.str());
        if (part != "opt" && part != "msg")
            fail(name, line_of(k, v), "unknown table [" + part + "] (a message file holds [opt.N] and [msg.N] only)");
        if (!v.is_table()) fail(name, line_of(k, v), part + " must hold tables [" + part + ".N]");
        for (auto &&[nk, nv] : *v.as_table()) {
            // Holds the number as written, such as "opt.07", for faults about the heading; the
            // parsers get a label rebuilt from the parsed number.
            const std::string label = part + "." + std::string(nk.str());
            const int line = line_of(nk, nv);
            int number = 0;
            if (!parse_number(nk.str(), number))
                fail(name, line, "[" + label + "]: the number must be a whole number from 0 to 32767");
            if (!nv.is_table()) fail(name, line, label + " must be a table");
            if (part == "opt")
                file.options.emplace(number, parse_option(name, "opt." + std::to_string(number), *nv.as_table(), line));
            else
                file.messages.emplace(number,
                                      parse_message(name, "msg." + std::to_string(number), *nv.as_table(), line));
            // Recorded beside the File because options and messages are stored apart, where a
            // number used by both would not show.
            defined.push_back({number, label, line});
        }
    }
    std::sort(defined.begin(), defined.end(), [](const Definition &a, const Definition &b) {
        return a.number != b.number ? a.number < b.number : a.line < b.line;
    });
    for (std::size_t i = 1; i < defined.size(); ++i) {
        const Definition &a = defined[i - 1], &b = defined[i];
        if (a.number == b.number)
            fail(name, b.line,
                 "number " + std::to_string(b.number) + " is defined twice: " + b.label + " here and " + a.label +
                     " at line " + std::to_string(a.line));
    }
    return file;
}

}  // namespace karven::host::mcv
