#include "server/net/line_editor.h"

namespace karven::host::net {

namespace {

constexpr unsigned char cr = '\r', lf = '\n', nul = 0, bs = 0x08, del = 0x7f, esc = 0x1b;

// UTF-8 continuation bytes belong to the character before them: they are
// erased with it and take no column of their own.
bool continuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

}  // namespace

std::size_t LineEditor::limit() const
{
    if (mode_ == EchoMode::secret && max_len_ > 0 && max_len_ < line_limit) return max_len_;
    return line_limit;
}

std::size_t LineEditor::visible_length() const
{
    std::size_t n = 0;
    for (unsigned char c : partial_)
        if (!continuation(c)) ++n;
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
    if (partial_.empty()) return;
    while (!partial_.empty() && continuation(static_cast<unsigned char>(partial_.back()))) partial_.pop_back();
    if (!partial_.empty()) partial_.pop_back();
    if (echoing()) echo += "\b \b";
}

void LineEditor::erase_line(std::string &echo)
{
    std::size_t n = visible_length();
    partial_.clear();
    if (echoing())
        for (std::size_t i = 0; i < n; ++i) echo += "\b \b";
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

    switch (c) {
    case cr:
    case lf:
        after_cr_ = (c == cr);
        line = std::move(partial_);
        partial_.clear();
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
    if (c < 0x20) return false;  // other control characters mean nothing here
    // Past the limit a character is dropped, not kept: the line never grows
    // without end, however much is pasted.  A continuation byte follows its
    // lead byte in or out, so no half character is kept.
    if (continuation(c)) {
        if (dropping_ || partial_.empty() || partial_.size() >= line_limit) return false;
        partial_ += static_cast<char>(c);
        if (echoing() && mode_ == EchoMode::on) echo += static_cast<char>(c);
        return false;
    }
    // A lead byte of a character of up to four bytes needs room for all of them.
    std::size_t bytes = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    dropping_ = visible_length() >= limit() || partial_.size() + bytes > line_limit;
    if (dropping_) return false;
    partial_ += static_cast<char>(c);
    if (echoing()) echo += (mode_ == EchoMode::secret) ? mask_ : static_cast<char>(c);
    return false;
}

}  // namespace karven::host::net
