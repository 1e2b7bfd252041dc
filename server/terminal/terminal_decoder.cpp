#include "server/terminal/terminal_decoder.h"

#include <libtelnet.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace karven::host::terminal {

namespace {

// We echo and suppress go-ahead; we want the window size and terminal type.
// libtelnet refuses every option that is not in this table.
const telnet_telopt_t telopts[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

// Bytes the telnet commands erase-character and erase-line become in the
// decoded input, so they act in order with the characters around them.
constexpr char erase_char_byte = 0x08;
constexpr char erase_line_byte = 0x15;  // also ^U, the usual line kill

constexpr std::size_t tail_limit = 512;

// Columns a text takes on the screen: escape sequences (ESC [ ... final
// byte, or ESC and one byte) and UTF-8 continuation bytes take none.
std::size_t screen_columns(std::string_view text)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0x1b) {
            if (i + 1 < text.size() && text[i + 1] == '[') {
                i += 2;
                while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7e)) ++i;
            } else {
                ++i;
            }
            continue;
        }
        if (c >= 0x20 && c != 0x7f && (c & 0xC0) != 0x80) ++n;
    }
    return n;
}
constexpr std::size_t terminal_type_limit = 40;
constexpr int largest_dimension = 255;

}  // namespace

TerminalDecoder::TerminalDecoder(bool telnet)
    : telnet_(telnet ? telnet_init(telopts, &TerminalDecoder::telnet_event, 0, this) : nullptr)
{
    if (telnet && !telnet_) throw std::bad_alloc();
    if (!telnet) editor_.set_echoing(true);
}

TerminalDecoder::~TerminalDecoder()
{
    if (telnet_) telnet_free(telnet_);
}

void TerminalDecoder::report_size(int width, int height)
{
    if (width > 0) terminal_.width = std::min(width, largest_dimension);
    if (height > 0) terminal_.height = std::min(height, largest_dimension);
    terminal_changed_ = true;
}

void TerminalDecoder::negotiate()
{
    if (!telnet_) return;
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_NAWS);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
}

bool TerminalDecoder::receive(const char *data, std::size_t n)
{
    if (protocol_error_) return false;
    if (input_pos_ == input_.size()) {
        input_.clear();
        input_pos_ = 0;
    }
    if (telnet_)
        telnet_recv(telnet_, data, n);
    else
        input_.append(data, n);
    return !protocol_error_;
}

void TerminalDecoder::report_type(std::string_view type)
{
    terminal_.type.clear();
    for (std::size_t i = 0; i < type.size() && terminal_.type.size() < terminal_type_limit; ++i)
        if (type[i] > 0x20 && type[i] < 0x7f) terminal_.type += type[i];
    terminal_changed_ = true;
}

bool TerminalDecoder::take_terminal_change()
{
    bool changed = terminal_changed_;
    terminal_changed_ = false;
    return changed;
}

void TerminalDecoder::telnet_event(telnet_t *, telnet_event_t *event, void *self)
{
    static_cast<TerminalDecoder *>(self)->on_telnet(*event);
}

void TerminalDecoder::on_telnet(telnet_event_t &ev)
{
    switch (ev.type) {
    case TELNET_EV_DATA:
        input_.append(ev.data.buffer, ev.data.size);
        break;
    case TELNET_EV_SEND:
        out_.append(ev.data.buffer, ev.data.size);
        break;
    case TELNET_EV_DO:
        if (ev.neg.telopt == TELNET_TELOPT_ECHO) editor_.set_echoing(true);
        break;
    case TELNET_EV_DONT:
        if (ev.neg.telopt == TELNET_TELOPT_ECHO) editor_.set_echoing(false);
        break;
    case TELNET_EV_WILL:
        if (ev.neg.telopt == TELNET_TELOPT_TTYPE) telnet_ttype_send(telnet_);
        break;
    case TELNET_EV_TTYPE:
        if (ev.ttype.cmd == TELNET_TTYPE_IS && ev.ttype.name) report_type(ev.ttype.name);
        break;
    case TELNET_EV_SUBNEGOTIATION:
        if (ev.sub.telopt == TELNET_TELOPT_NAWS && ev.sub.size == 4) {
            auto b = reinterpret_cast<const unsigned char *>(ev.sub.buffer);
            int w = (b[0] << 8) | b[1], h = (b[2] << 8) | b[3];
            // 0 means "unknown" to the client; keep what we had.
            if (w > 0) terminal_.width = std::min(w, largest_dimension);
            if (h > 0) terminal_.height = std::min(h, largest_dimension);
            terminal_changed_ = true;
        }
        break;
    case TELNET_EV_IAC:
        if (ev.iac.cmd == TELNET_EC) input_ += erase_char_byte;
        if (ev.iac.cmd == TELNET_EL) input_ += erase_line_byte;
        break;
    case TELNET_EV_ERROR:
        protocol_error_ = true;
        break;
    default:
        break;  // warnings, ZMP, environ and the like: nothing we asked for
    }
}

bool TerminalDecoder::next_line(std::string &line, std::size_t output_limit)
{
    std::string echo;
    bool complete = false;
    while (input_pos_ < input_.size() && !complete) {
        if (out_.size() > output_limit) break;
        unsigned char c = static_cast<unsigned char>(input_[input_pos_++]);
        if (c == static_cast<unsigned char>(erase_line_byte)) {
            editor_.erase_line(echo);
        } else if (c >= 0x80 && charset_ == Charset::cp437) {
            std::string utf8;
            append_utf8(utf8, cp437_char(c));
            for (unsigned char b : utf8) complete = editor_.feed(b, echo, line);
        } else {
            complete = editor_.feed(c, echo, line);
        }
    }
    if (!echo.empty()) {
        send_raw(echo);
        if (complete) {
            tail_.clear();  // Enter: the screen is on a new line
            tail_columns_ = unmeasured;
        }
    }
    if (input_pos_ == input_.size()) {
        input_.clear();
        input_pos_ = 0;
    }
    return complete;
}

void TerminalDecoder::set_raw_keys(bool on)
{
    if (on && !raw_keys_) {
        std::string echo;
        editor_.erase_line(echo);
        // The LF or NUL of the CR LF that ended the line opening the form is
        // part of that Enter, not the form's first key.
        raw_after_cr_ = editor_.after_cr();
    }
    raw_keys_ = on;
}

bool TerminalDecoder::next_keys(std::string &keys)
{
    if (input_pos_ >= input_.size()) return false;
    keys.clear();
    for (std::size_t i = input_pos_; i < input_.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(input_[i]);
        const bool rest_of_enter = raw_after_cr_ && (c == '\n' || c == '\0');
        raw_after_cr_ = false;
        if (rest_of_enter) continue;
        if (c >= 0x80 && charset_ == Charset::cp437)
            append_utf8(keys, cp437_char(c));
        else
            keys += static_cast<char>(c);
    }
    input_.clear();
    input_pos_ = 0;
    return true;
}

void TerminalDecoder::discard_partial_input()
{
    std::string echo;
    editor_.erase_line(echo);
    send_raw(echo);
}

namespace {

// The first CR or LF in [p, end), or end.  memchr runs a word at a time:
// the byte loop it replaced was a tenth of the host's time under a chat
// flood, where every delivered copy passes through here.
const char *line_end(const char *p, const char *end)
{
    const char *cr = static_cast<const char *>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)));
    const char *limit = cr ? cr : end;
    const char *lf = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(limit - p)));
    return lf ? lf : limit;
}

// Host text into raw with CR LF line ends.  after_cr: the last byte before
// was a CR made into CR LF (an LF right after it is that line end's); tail,
// when given, follows what stands after the last line end.  True when the
// text ended with a line end.
bool encode_lines(std::string_view text, std::string &raw, bool &after_cr, std::string *tail)
{
    raw.reserve(raw.size() + text.size() + text.size() / 16 + 2);
    bool ended_line = false;
    const char *p = text.data();
    const char *const end = p + text.size();
    while (p != end) {
        if (*p == '\n' && after_cr) {
            after_cr = false;
            ++p;
            continue;
        }
        const char *stop = line_end(p, end);
        if (stop != p) {
            raw.append(p, static_cast<std::size_t>(stop - p));
            after_cr = false;
            ended_line = false;
            if (stop == end) {
                // Only what follows the last line end stays on the screen's line.
                const std::size_t run = static_cast<std::size_t>(stop - p);
                if (tail && tail->size() < tail_limit) tail->append(p, std::min(run, tail_limit - tail->size()));
                break;
            }
        }
        raw += "\r\n";
        if (tail) tail->clear();
        ended_line = true;
        if (*stop == '\r' && stop + 1 != end && stop[1] == '\n') {
            after_cr = false;
            p = stop + 2;
        } else {
            after_cr = (*stop == '\r');
            p = stop + 1;
        }
    }
    return ended_line;
}

}  // namespace

bool TerminalDecoder::encode_text(std::string_view text, std::string &raw)
{
    tail_columns_ = unmeasured;
    return encode_lines(text, raw, out_after_cr_, &tail_);
}

void TerminalDecoder::encode_notice(std::string_view text, std::string &wire) const
{
    std::string raw;
    bool after_cr = false;
    if (!encode_lines(text, raw, after_cr, nullptr)) raw += "\r\n";
    if (charset_ == Charset::cp437) raw = utf8_to_cp437(raw);
    if (!telnet_ || !std::memchr(raw.data(), 0xFF, raw.size())) {
        wire.append(raw);
        return;
    }
    for (const char ch : raw) {
        if (static_cast<unsigned char>(ch) == 0xFF) wire += ch;
        wire += ch;
    }
}

void TerminalDecoder::erase_line(std::string &raw, const std::string &shown) const
{
    if (tail_columns_ == unmeasured) tail_columns_ = screen_columns(tail_);
    raw += "\r";
    raw.append(tail_columns_ + screen_columns(shown), ' ');
    raw += "\r";
}

template <class Fill>
void TerminalDecoder::emit(Fill &&fill)
{
    if (charset_ != Charset::utf8) {
        std::string raw;
        fill(raw);
        send_raw(raw);
        return;
    }
    // UTF-8 needs no conversion: the text is encoded in place, and moved
    // out again only in the rare case that it holds a 0xFF byte.
    const std::size_t from = out_.size();
    fill(out_);
    if (telnet_ && from != out_.size() && std::memchr(out_.data() + from, 0xFF, out_.size() - from)) {
        std::string raw = out_.substr(from);
        out_.resize(from);
        telnet_send(telnet_, raw.data(), raw.size());
    }
}

void TerminalDecoder::write_text(std::string_view text)
{
    const bool redraw = editor_.echoing() && !editor_.empty();
    const std::string shown = redraw ? editor_.shown() : std::string();
    emit([&](std::string &raw) {
        std::string old_tail;
        if (redraw) {
            old_tail = tail_;
            erase_line(raw, shown);
            tail_.clear();
            tail_columns_ = unmeasured;
        }
        const bool ended_line = encode_text(text, raw);
        if (redraw) {
            if (ended_line) {
                raw += old_tail;
                tail_.swap(old_tail);
                tail_columns_ = unmeasured;
            }
            raw += shown;
        }
    });
}

void TerminalDecoder::write_notice(std::string_view text)
{
    if (text.empty()) return;
    std::string wire;
    encode_notice(text, wire);
    write_encoded_notices(wire);
}

void TerminalDecoder::write_encoded_notices(std::string_view wire)
{
    if (wire.empty()) return;
    const bool typing = editor_.echoing() && !editor_.empty();
    const std::string shown = typing ? editor_.shown() : std::string();
    const bool on_line = !tail_.empty() || !shown.empty();
    if (on_line) emit([&](std::string &raw) { erase_line(raw, shown); });
    out_.append(wire);
    if (on_line)
        emit([&](std::string &raw) {
            raw += tail_;
            raw += shown;
        });
}

void TerminalDecoder::send_raw(std::string_view bytes)
{
    if (bytes.empty()) return;
    std::string encoded;
    if (charset_ == Charset::cp437) {
        encoder_.encode(bytes, encoded);
        bytes = encoded;
    }
    if (bytes.empty()) return;
    // A 0xFF byte goes out as IAC IAC, through libtelnet; text without one
    // (nearly all of it) is copied whole, as no option we offer transforms
    // the stream.
    if (telnet_ && std::memchr(bytes.data(), 0xFF, bytes.size()))
        telnet_send(telnet_, bytes.data(), bytes.size());
    else
        out_.append(bytes);
}

}  // namespace karven::host::terminal
