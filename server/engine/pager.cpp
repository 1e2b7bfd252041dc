// The screen pause.  A user whose account has a page length above 2 reads
// long output a screenful at a time: once the transport was handed a
// screen's rows less one (the terminal's reported height, else the page
// length) since he last typed a line, it gets the host's "More" prompt and
// nothing else of his own output until he answers.  The rest stays in the
// channel's queue, so btuoba shrinks and paced output and the logon steps
// wait for the reader like for any slow client.  What others send him (the
// notices) is no part of it: it passes the pause and takes no row.  The answer
// is his next line: N stops (the queue is thrown away), anything else shows
// the next page.
//
// Rows are counted as the terminal shows them: CR, LF and CR LF end a row
// (the transport turns each into CR LF), a row longer than the screen width
// wraps, escape sequences and UTF-8 continuation bytes take no room.  The
// page length is read from the account as it stands, so the copy a module
// makes at logon and a change followed by rstrxf act at once.
#include <algorithm>

#include "server/engine/engine_state.h"
#include "server/engine/forms.h"
#include "server/common/host_messages.h"

namespace karven::host::engine {

namespace {

// 2 is "no screen pause"; anything smaller leaves no room for a page.
constexpr int least_paused_length = 3;
constexpr int tab_width = 8;

bool pauses(const Channel &c)
{
    return c.attached && c.logged_on && !c.closing && !c.hangup_when_flushed && !forms::form_open(number_of(c)) &&
           !(c.rec.channel_flags & CHF_GRAPHICAL) && c.acct.page_length >= least_paused_length;
}

// The terminal's own height where it reported one (NAWS, a pty, a resize
// message), else the account's page length; the prompt takes the last row.
int page_rows(const Channel &c)
{
    const int length = c.size_reported && c.height >= least_paused_length ? c.height : c.acct.page_length;
    return length - 1;
}

bool is_stop_answer(const std::string &line)
{
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) return false;
    const std::size_t last = line.find_last_not_of(' ');
    return first == last && (line[first] == 'N' || line[first] == 'n');
}

// Moves the screen position over one byte handed to the transport; false
// (and nothing moved) when the byte would land below the page, on the row
// the prompt takes.
bool advance(ScreenPause &p, unsigned char b, int rows_per_page, int width)
{
    if (p.after_cr && b == '\n') {
        p.after_cr = false;
        return true;
    }
    if (p.rows >= rows_per_page) return false;
    p.after_cr = false;
    if (p.escape == 1) {
        p.escape = b == '[' ? 2 : 0;
        return true;
    }
    if (p.escape == 2) {
        if (b >= 0x40 && b <= 0x7e) p.escape = 0;
        return true;
    }
    switch (b) {
    case 0x1b:
        p.escape = 1;
        return true;
    case '\r':
    case '\n':
        ++p.rows;
        p.column = 0;
        p.after_cr = b == '\r';
        return true;
    case '\b':
        if (p.column > 0) --p.column;
        return true;
    case '\t':
        p.column = std::min(width, (p.column / tab_width + 1) * tab_width);
        return true;
    default:
        break;
    }
    if (b < 0x20 || b == 0x7f || (b & 0xC0) == 0x80) return true;
    if (p.column >= width) {
        if (p.rows + 1 >= rows_per_page) return false;
        ++p.rows;
        p.column = 0;
    }
    ++p.column;
    return true;
}

void new_page(ScreenPause &p)
{
    p.rows = 0;
    p.column = 0;
    p.escape = 0;
    p.after_cr = false;
}

std::string take_owed(ScreenPause &p, std::size_t &max)
{
    const std::size_t n = std::min(max, p.owed.size());
    std::string bytes = p.owed.substr(0, n);
    p.owed.erase(0, n);
    max -= n;
    return bytes;
}

}  // namespace

std::string pager_take(Channel &c, int chan, std::size_t max)
{
    ScreenPause &p = c.pause;
    if (!pauses(c)) {
        // Paging ended (no pause any more, a hang-up, a new session): what
        // was held goes out as it is.
        std::string bytes = take_owed(p, max);
        p = ScreenPause{};
        const std::size_t n = std::min(max, c.queued());
        bytes.append(c.out, c.out_head, n);
        c.out_head += n;
        return bytes;
    }
    std::string bytes = take_owed(p, max);
    if (p.paused) return bytes;
    const int rows_per_page = page_rows(c);
    const int width = c.width > 0 ? c.width : 80;
    const std::size_t n = std::min(max, c.queued());
    std::size_t i = 0;
    while (i < n && advance(p, static_cast<unsigned char>(c.out[c.out_head + i]), rows_per_page, width)) ++i;
    bytes.append(c.out, c.out_head, i);
    c.out_head += i;
    max -= i;
    if (i < n) {
        // The prompt itself is no row of the page.
        p.paused = true;
        p.owed = for_terminal(c, host_text(chan, hostmsg::more_prompt));
        bytes += take_owed(p, max);
    }
    return bytes;
}

std::size_t pager_ready(const Channel &c)
{
    const bool held = pauses(c) && c.pause.paused;
    return c.pause.owed.size() + (held ? 0 : c.queued());
}

bool pager_line(int chan, const std::string &line)
{
    Channel *c = channel_at(chan);
    if (!c) return false;
    ScreenPause &p = c->pause;
    const bool answer = p.paused && pauses(*c);
    new_page(p);
    if (!answer) return false;
    p.paused = false;
    p.owed.clear();
    // Without echo the Enter did not move the cursor off the prompt.
    if (c->echo == EchoMode::off) p.owed = "\r\n";
    if (is_stop_answer(line)) {
        if (c->queued() != 0) output_drained(*c);
        // Thrown away with the rest, most likely: the prompt of where he is.
        mark_prompt(*c);
    }
    mark_dirty(*c);
    return true;
}

void pager_settings_changed(Channel &c)
{
    if (pauses(c) || !c.pause.paused) return;
    c.pause.paused = false;
    mark_dirty(c);
}

}  // namespace karven::host::engine

namespace karven::host {

bool screen_pause_on(int chan)
{
    const engine::Channel *c = engine::channel_at(chan);
    return c && engine::pauses(*c);
}

}  // namespace karven::host
