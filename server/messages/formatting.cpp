// The output buffer and the formatting of messages into it.
//
// A message text was split into literals, conversions and ${NAME} variables
// when its file was loaded.  Conversions take the caller's arguments one at
// a time (each through snprintf with its own checked conversion); variables
// are expanded only where the message text names them, never inside an
// argument, so a user's typed text cannot call a text variable.
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>

#include <spdlog/spdlog.h>

#include "module_api/services.h"
#include "server/common/common.h"
#include "server/messages/block.h"
#include "server/messages/message_service.h"
#include "server/messages/messages_state.h"
#include "server/text/charset.h"
#include "server/text/text.h"

namespace {

// Formats messages and plain printf text, either into this one fixed buffer or into a string.
// format_text walks the segments of a text and hands the pieces to a sink: BufferSink for prfmsg
// and prfmlt, StringSink for vformat_message. prf writes to the buffer directly. They share prfptr
// as the append position, so text comes out in call order until clrprf or clrmlt resets it.
char g_buffer[PRFSIZ];

}  // namespace

extern "C" {
char *prfbuf = g_buffer;
char *prfptr = g_buffer;
}

namespace karven::host {

namespace {

using mcv::ArgKind;
using mcv::Segment;

template <class Sink>
void append_spaces(Sink &out, std::size_t n)
{
    static constexpr char spaces[] = "                                                                ";
    constexpr std::size_t chunk = sizeof spaces - 1;
    for (; n > chunk; n -= chunk) out.append(spaces, chunk);
    out.append(spaces, n);
}

// A %s conversion as the terminal shows it: width and precision count
// characters, not bytes, so a column of names with umlauts stays a column
// and a precision never cuts a character in half.  `spec` is one checked
// conversion ("%-29s", "%.10s").
template <class Sink>
void append_string_conversion(Sink &out, const std::string &spec, const char *s)
{
    std::size_t i = 1;
    bool left = false;
    while (i < spec.size() && std::strchr("-+ #0", spec[i])) left = left || spec[i++] == '-';
    std::size_t width = 0;
    while (i < spec.size() && std::isdigit(static_cast<unsigned char>(spec[i]))) width = width * 10 + (spec[i++] - '0');
    // No precision and a precision of 0 differ: "%s" keeps the whole text, while "%.s" and "%.0s"
    // cut it to nothing.
    std::optional<std::size_t> precision;
    if (i < spec.size() && spec[i] == '.') {
        precision = 0;
        while (++i < spec.size() && std::isdigit(static_cast<unsigned char>(spec[i])))
            *precision = *precision * 10 + (spec[i] - '0');
    }
    std::string_view text(s);
    if (precision) {
        std::size_t chars = 0, end = 0;
        for (; end < text.size(); ++end) {
            // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. With
            // "%.2s" and "Jörg", J and the first byte of ö count, its second byte is skipped, and
            // the loop stops at r with end = 3, which keeps "Jö".
            if ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) continue;
            if (chars++ == *precision) break;
        }
        text = text.substr(0, end);
    }
    // Measured after the precision cut, so the padding fits what is written: "%-5s" with "Jörg"
    // uses 4 columns and gets 1 space after it.
    const std::size_t used = width > 0 ? utf8_columns(text) : 0;
    const std::size_t pad = used < width ? width - used : 0;
    if (!left) append_spaces(out, pad);
    out.append(text.data(), text.size());
    if (left) append_spaces(out, pad);
}

MessagesState::TextVariables &text_variables()
{
    return messages_state().text_variables;
}

char *(*textvar_routine(const Segment &seg))(void)
{
    // Looks the name up only when the registry has changed since this segment's last look-up. An
    // unknown name is remembered as nullptr too, until the generation moves on.
    if (seg.routine_generation != text_variables().generation) {
        auto it = text_variables().routines.find(seg.text);
        seg.routine = it == text_variables().routines.end() ? nullptr : it->second;
        seg.routine_generation = text_variables().generation;
    }
    return seg.routine;
}

// A module may have moved prfptr itself; never write outside the buffer.
char *checked_end()
{
    if (prfbuf != g_buffer) prfbuf = g_buffer;
    // prfptr may stand on the last byte, which means a full buffer. Outside the range the position
    // is found again from the string's end; the terminator is set first so strlen stops inside the
    // buffer.
    if (prfptr < g_buffer || prfptr > g_buffer + PRFSIZ - 1) {
        g_buffer[PRFSIZ - 1] = '\0';
        prfptr = g_buffer + std::strlen(g_buffer);
    }
    return prfptr;
}

// Appends to the output buffer, cutting what does not fit.  Each append
// starts at prfptr and moves it on, so a text variable's routine that
// itself calls prf() lands in order instead of being overwritten.
class BufferSink {
public:
    void append(const char *s, std::size_t n)
    {
        char *pos = checked_end();
        n = std::min(n, room(pos));
        std::memcpy(pos, s, n);
        // room() keeps one byte back for this terminator, so pos[n] is inside the buffer even when
        // n was cut.
        pos[n] = '\0';
        prfptr = pos + n;
    }
    template <class T>
    void appendf(const char *spec, T arg)
    {
        char *pos = checked_end();
        const std::size_t room_left = room(pos);
        const int n = std::snprintf(pos, room_left + 1, spec, arg);
        // snprintf returns the length it wanted, not the length written, so it is capped: with 10
        // bytes of room and a result of 25, prfptr moves by 10 and stands on the terminator.
        if (n > 0) prfptr = pos + std::min(static_cast<std::size_t>(n), room_left);
        *prfptr = '\0';
    }

private:
    static std::size_t room(const char *pos) { return static_cast<std::size_t>(g_buffer + PRFSIZ - 1 - pos); }
};

// Offers format_text the same two methods as BufferSink, without the PRFSIZ limit. It keeps a
// reference, so the string must outlive it.
class StringSink {
public:
    explicit StringSink(std::string &out) : out_(out) {}
    void append(const char *s, std::size_t n) { out_.append(s, n); }
    template <class T>
    void appendf(const char *spec, T arg)
    {
        char small[256];
        const int n = std::snprintf(small, sizeof small, spec, arg);
        if (n <= 0) return;
        if (static_cast<std::size_t>(n) < sizeof small) {
            out_.append(small, static_cast<std::size_t>(n));
            return;
        }
        const std::size_t at = out_.size();
        out_.resize(at + static_cast<std::size_t>(n) + 1);
        std::snprintf(out_.data() + at, static_cast<std::size_t>(n) + 1, spec, arg);
        out_.resize(at + static_cast<std::size_t>(n));
    }

private:
    std::string &out_;
};

// Sets clingo for the text variables and restores it, whatever happens.
class LanguageScope {
public:
    explicit LanguageScope(int language) : saved_(clingo) { clingo = language; }
    ~LanguageScope() { clingo = saved_; }
    LanguageScope(const LanguageScope &) = delete;
    LanguageScope &operator=(const LanguageScope &) = delete;

private:
    int saved_;
};

// Reads args strictly in the order of the conversion segments, so the caller must pass arguments
// of those types in that order. Literals and variables take no argument.
template <class Sink>
void format_text(Sink &out, const mcv::Text &text, va_list args)
{
    for (const Segment &seg : text.segments) {
        switch (seg.type) {
        case Segment::Type::literal:
            out.append(seg.text.data(), seg.text.size());
            break;
        case Segment::Type::variable: {
            char *(*routine)(void) = textvar_routine(seg);
            if (routine == nullptr) {
                // Left visible, so a sysop sees the misspelt name.
                out.append("${", 2);
                out.append(seg.text.data(), seg.text.size());
                out.append("}", 1);
                break;
            }
            // Runs before anything of this variable is written, so output the routine makes
            // through prf() comes ahead of its returned value. A nullptr result counts as an empty
            // value, still padded to the width.
            const char *value = routine();
            const std::size_t length = value ? std::strlen(value) : 0;
            const std::size_t width = static_cast<std::size_t>(seg.width < 0 ? -seg.width : seg.width);
            const std::size_t used = value && width > 0 ? utf8_columns(std::string_view(value, length)) : 0;
            const std::size_t pad = used < width ? width - used : 0;
            if (seg.width > 0) append_spaces(out, pad);
            if (value) out.append(value, length);
            if (seg.width < 0) append_spaces(out, pad);
            break;
        }
        case Segment::Type::conversion:
            switch (seg.kind) {
            case ArgKind::int_arg:
            case ArgKind::char_arg:
                // A char passes through a variable argument list as int, so both kinds are read as
                // int.
                out.appendf(seg.text.c_str(), va_arg(args, int));
                break;
            case ArgKind::uint_arg:
                out.appendf(seg.text.c_str(), va_arg(args, unsigned));
                break;
            case ArgKind::long_arg:
                out.appendf(seg.text.c_str(), va_arg(args, long));
                break;
            case ArgKind::ulong_arg:
                out.appendf(seg.text.c_str(), va_arg(args, unsigned long));
                break;
            case ArgKind::string_arg: {
                const char *s = va_arg(args, const char *);
                append_string_conversion(out, seg.text, s ? s : "");
                break;
            }
            }
            break;
        }
    }
}

void report_missing(const msg_block *blk, int msgnum)
{
    // The block is read only when it is alive, since blk may be nullptr or a closed handle.
    spdlog::warn("{}: message {} is not in the file; nothing shown",
                 detail::block_alive(blk) ? blk->file.name : std::string("(no message file)"), msgnum);
}

// Shared by prfmsg and prfmlt, which differ only in the language they pass. A missing message
// leaves the buffer as it was.
void append_message(int msgnum, int language, va_list args)
{
    const msg_block *blk = selected_block();
    const mcv::Text *text = detail::message_text(blk, msgnum, language);
    if (!text) {
        report_missing(blk, msgnum);
        return;
    }
    LanguageScope scope(language);
    BufferSink sink;
    format_text(sink, *text, args);
}

}  // namespace

namespace detail {

void forget_text_variables()
{
    text_variables().routines.clear();
    // Makes each segment's remembered routine stale, so its next use looks the name up again
    // instead of calling a routine that was dropped.
    ++text_variables().generation;
}

void reset_output()
{
    g_buffer[0] = '\0';
    prfbuf = prfptr = g_buffer;
}

}  // namespace detail

std::string vformat_message(const msg_block *blk, int msgnum, int language, va_list args)
{
    std::string out;
    const mcv::Text *text = detail::message_text(blk, msgnum, language);
    if (!text) {
        report_missing(blk, msgnum);
        return out;
    }
    LanguageScope scope(language);
    StringSink sink(out);
    format_text(sink, *text, args);
    return out;
}

// The view points into the buffer itself, so it must be used or copied before the next append or
// reset.
std::string_view pending_output()
{
    const char *end = checked_end();
    return std::string_view(g_buffer, static_cast<std::size_t>(end - g_buffer));
}

}  // namespace karven::host

using namespace karven::host;

extern "C" {

void register_textvar(const char *name, char *(*routine)(void))
{
    const std::string n = name ? name : "";
    bool good = !n.empty() && routine;
    for (char c : n) good = good && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
    if (!good)
        throw StartupError("register_textvar: \"" + n +
                           "\" is not a text variable name (letters, digits and _) with a routine");
    // Registering a name again replaces its routine. Moving the generation on also reaches
    // segments that remembered the name as unknown, so a message may be shown before its variable
    // is registered.
    text_variables().routines[n] = routine;
    ++text_variables().generation;
}

void prfmsg(int msgnum, ...)
{
    va_list args;
    va_start(args, msgnum);
    append_message(msgnum, detail::current_language(), args);
    va_end(args);
}

void prfmlt(int msgnum, ...)
{
    va_list args;
    va_start(args, msgnum);
    append_message(msgnum, language_of(othusp), args);
    va_end(args);
}

// The format goes straight to vsnprintf, so %s widths count bytes here and ${NAME} is not
// expanded.
void prf(const char *fmt, ...)
{
    if (!fmt) return;
    char *pos = checked_end();
    const std::size_t room = static_cast<std::size_t>(g_buffer + PRFSIZ - 1 - pos);
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(pos, room + 1, fmt, args);
    va_end(args);
    if (n > 0) prfptr = pos + std::min(static_cast<std::size_t>(n), room);
}

char *spr(const char *fmt, ...)
{
    static std::string slots[8];
    static unsigned next = 0;
    std::string &out = slots[next];
    // Moved on before formatting, also for a null format. The returned pointer keeps its text
    // through seven more calls; the eighth reuses the slot.
    next = (next + 1) % 8;
    out.clear();
    if (!fmt) return out.data();
    va_list args;
    va_start(args, fmt);
    vformat_text_into(out, fmt, args);
    va_end(args);
    if (out.size() > PRFSIZ - 1) out.resize(PRFSIZ - 1);
    return out.data();
}

void clrprf(void)
{
    detail::reset_output();
}

// Does the same as clrprf, since prfmsg and prfmlt fill one buffer.
void clrmlt(void)
{
    detail::reset_output();
}

}  // extern "C"
