#include "server/terminal/line_editor.h"

namespace karven::host::net {

namespace {

constexpr unsigned char cr = '\r', lf = '\n', nul = 0, bs = 0x08, del = 0x7f, esc = 0x1b;

bool continuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

bool c1_control(unsigned char c)
{
    return c >= 0x80 && c <= 0x9F;
}

// Continuation bytes a UTF-8 lead byte announces; 0 for a byte that begins
// no character (ASCII, a continuation, an overlong lead, a lead past U+10FFFF).
std::size_t continuations(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xDF) return 1;
    if (lead >= 0xE0 && lead <= 0xEF) return 2;
    if (lead >= 0xF0 && lead <= 0xF4) return 3;
    return 0;
}

// The byte after a lead is narrower for some leads: no overlong form, no
// surrogate, nothing past U+10FFFF.
bool valid_second(unsigned char lead, unsigned char c)
{
    switch (lead) {
    case 0xE0:
        return c >= 0xA0 && c <= 0xBF;
    case 0xED:
        return c >= 0x80 && c <= 0x9F;
    case 0xF0:
        return c >= 0x90 && c <= 0xBF;
    case 0xF4:
        return c >= 0x80 && c <= 0x8F;
    default:
        return continuation(c);
    }
}

}  // namespace

std::size_t LineEditor::limit() const
{
    if (mode_ == EchoMode::secret && max_len_ > 0 && max_len_ < line_limit) return max_len_;
    return line_limit;
}

std::size_t LineEditor::char_length_at(std::size_t i) const
{
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(partial_[k]); };
    std::size_t need = continuations(at(i));
    if (need == 0 || i + need >= partial_.size()) return 1;
    if (!valid_second(at(i), at(i + 1))) return 1;
    for (std::size_t k = 2; k <= need; ++k)
        if (!continuation(at(i + k))) return 1;
    return need + 1;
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
    seq_len_ = seq_need_ = 0;
    if (partial_.empty()) return;
    std::size_t last = 0;
    for (std::size_t i = 0; i < partial_.size(); i += char_length_at(i)) last = i;
    partial_.resize(last);
    chars_ = visible_length();
    if (echoing()) echo += "\b \b";
}

void LineEditor::erase_line(std::string &echo)
{
    seq_len_ = seq_need_ = 0;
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
    if (n == 2 && bytes[0] == 0xC2 && c1_control(bytes[1])) return;  // U+0080 to U+009F
    if (partial_.size() + n > line_limit || chars_ >= limit()) return;
    partial_.append(reinterpret_cast<const char *>(bytes), n);
    ++chars_;
    if (!echoing()) return;
    if (mode_ == EchoMode::secret)
        echo += mask_;
    else
        echo.append(reinterpret_cast<const char *>(bytes), n);
}

void LineEditor::flush_broken(std::string &echo)
{
    std::uint8_t n = seq_len_;
    seq_len_ = seq_need_ = 0;
    for (std::uint8_t i = 0; i < n; ++i)
        if (!c1_control(seq_[i])) commit(&seq_[i], 1, echo);
}

bool LineEditor::feed(unsigned char c, std::string &echo, std::string &line)
{
    bool swallow = after_cr_ && (c == lf || c == nul);
    after_cr_ = false;
    if (swallow) return false;

    if (escape_ && (c == cr || c == lf)) escape_ = 0;  // Enter ends a broken sequence
    if (escape_ == 1) {
        escape_ = (c == '[' || c == 'O') ? 2 : 0;
        return false;
    }
    if (escape_ == 2) {
        if (c >= 0x40 && c <= 0x7e) escape_ = 0;
        return false;
    }

    if (seq_need_ > 0) {
        bool fits = seq_len_ == 1 ? valid_second(seq_[0], c) : continuation(c);
        if (fits) {
            seq_[seq_len_++] = c;
            if (--seq_need_ == 0) {
                std::uint8_t n = seq_len_;
                seq_len_ = 0;
                commit(seq_.data(), n, echo);
            }
            return false;
        }
        flush_broken(echo);
    }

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
    case esc:
        escape_ = 1;
        return false;
    default:
        break;
    }
    if (c < 0x20 || c1_control(c)) return false;  // other control characters mean nothing here
    if (std::size_t need = continuations(c)) {
        seq_[0] = c;
        seq_len_ = 1;
        seq_need_ = static_cast<std::uint8_t>(need);
        return false;
    }
    commit(&c, 1, echo);
    return false;
}

}  // namespace karven::host::net
