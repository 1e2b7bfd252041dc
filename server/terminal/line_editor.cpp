/*
 * Turns typed bytes into finished lines. feed() offers each byte to filter_, which passes whole
 * characters to commit(); of the bytes it leaves, only Enter and the two backspaces act. partial_
 * and chars_ describe the same text in bytes and in characters, so whatever changes one must
 * change the other. Echo is appended to the caller's string.
 */
#include "server/terminal/line_editor.h"

namespace karven::host::terminal {

namespace {

constexpr unsigned char cr = '\r', lf = '\n', nul = 0, bs = 0x08, del = 0x7f;

}  // namespace

std::size_t LineEditor::limit() const
{
    // Counted in characters: with a max_len_ of 8 the ninth secret character is dropped. 0 means
    // no limit of its own.
    if (mode_ == EchoMode::secret && max_len_ > 0 && max_len_ < line_limit) return max_len_;
    return line_limit;
}

std::size_t LineEditor::char_length_at(std::size_t i) const
{
    return PrintableFilter::char_length(partial_, i);
}

std::size_t LineEditor::visible_length() const
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < partial_.size(); i += char_length_at(i)) ++n;
    return n;
}

std::string LineEditor::shown() const
{
    if (mode_ == EchoMode::secret) return std::string(visible_length(), mask_);
    return partial_;
}

void LineEditor::set_mode(EchoMode mode, char mask, int max_len)
{
    mode_ = mode;
    mask_ = mask ? mask : '*';
    max_len_ = max_len > 0 ? static_cast<std::size_t>(max_len) : 0;
}

void LineEditor::erase_char(std::string &echo)
{
    filter_.drop_partial();
    if (partial_.empty()) return;
    std::size_t last = 0;
    // Characters vary in length, so their starts are found from the front: "aé" is three bytes
    // starting at 0 and 1, and is cut to 1.
    for (std::size_t i = 0; i < partial_.size(); i += char_length_at(i)) last = i;
    partial_.resize(last);
    chars_ = visible_length();
    if (echoing()) echo += "\b \b";
}

void LineEditor::erase_line(std::string &echo)
{
    filter_.drop_partial();
    std::size_t n = visible_length();
    partial_.clear();
    chars_ = 0;
    if (echoing())
        for (std::size_t i = 0; i < n; ++i) echo += "\b \b";
}

// Past the limit a character is dropped, not kept: the line never grows
// without end, however much is pasted, and never holds half a character.
void LineEditor::commit(const unsigned char *bytes, std::size_t n, std::string &echo)
{
    // line_limit counts bytes here, limit() characters: with 254 bytes held, a two-byte character
    // is dropped while a one-byte one still fits.
    if (partial_.size() + n > line_limit || chars_ >= limit()) return;
    partial_.append(reinterpret_cast<const char *>(bytes), n);
    ++chars_;
    if (!echoing()) return;
    if (mode_ == EchoMode::secret)
        echo += mask_;
    else
        echo.append(reinterpret_cast<const char *>(bytes), n);
}

bool LineEditor::feed(unsigned char c, std::string &echo, std::string &line)
{
    // Only the byte right after a CR is swallowed: CR LF LF is one Enter and then a second, empty
    // line.
    bool swallow = after_cr_ && (c == lf || c == nul);
    after_cr_ = false;
    if (swallow) return false;

    auto commit_char = [&](const unsigned char *bytes, std::size_t n) { commit(bytes, n, echo); };
    if (filter_.feed(c, commit_char)) return false;
    switch (c) {
    case cr:
    case lf:
        after_cr_ = (c == cr);
        line = std::move(partial_);
        partial_.clear();
        chars_ = 0;
        if (echoing()) echo += "\r\n";
        return true;
    case bs:
    case del:
        erase_char(echo);
        return false;
    default:
        return false;  // other control characters mean nothing here
    }
}

}  // namespace karven::host::terminal
