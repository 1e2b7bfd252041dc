/*
 * Runs a whole text through one PrintableFilter into a new string; the two public functions differ
 * only in what they do with the controls the filter hands back.
 */
#include "server/text/printable.h"

namespace karven::host {

namespace {

// `text` through the filter; each control it leaves to its caller goes to
// on_control(control, the byte before it, out).
template <class OnControl>
std::string filtered(std::string_view text, OnControl &&on_control)
{
    std::string out;
    out.reserve(text.size());
    PrintableFilter filter;
    auto take = [&](const unsigned char *bytes, std::size_t n) {
        out.append(reinterpret_cast<const char *>(bytes), n);
    };
    char before = '\0';
    for (const char ch : text) {
        if (!filter.feed(static_cast<unsigned char>(ch), take)) on_control(ch, before, out);
        before = ch;
    }
    // The text may end inside a UTF-8 character: of a final E2 82, the E2 is kept and the 82
    // dropped.
    filter.flush(take);
    return out;
}

}  // namespace

std::string printable_text(std::string_view text, std::string_view keep)
{
    return filtered(text, [&](char ch, char, std::string &out) {
        if (keep.find(ch) != std::string_view::npos) out += ch;
    });
}

std::string plain_text(std::string_view text, std::string_view keep)
{
    return filtered(text, [&](char ch, char before, std::string &out) {
        // In CR LF the CR writes the "\n" and the LF adds nothing, even with '\n' in keep; LF CR
        // gives two.
        if (ch == '\r' || (ch == '\n' && before != '\r'))
            out += '\n';
        else if (ch != '\n' && keep.find(ch) != std::string_view::npos)
            out += ch;
    });
}

}  // namespace karven::host
