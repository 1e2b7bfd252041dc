// Output: the per-channel queues with their fixed capacity, the module's
// output calls (outprf, injoth, byenow) and echo control.
//
// A queue never grows past its capacity and never blocks the loop: text
// that does not fit is dropped from its end, with one console warning until
// the reader empties the queue again.  btuoba reports the room, so paced
// output really waits for a slow reader, or for one whose screen pause
// holds the queue (pager.cpp).
#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstring>

#include <spdlog/spdlog.h>

#include "module_api/services.h"
#include "server/accounts/account_service.h"
#include "server/engine/engine_state.h"
#include "server/engine/forms.h"
#include "server/messages/message_service.h"

namespace karven::host::engine {

namespace {

EngineState::Output &output()
{
    return engine_state().output;
}

// A queue that held a burst gives its memory back once emptied: an idle
// caller keeps no more than this.
constexpr std::size_t idle_queue_bytes = 512;
constexpr std::size_t notice_chunk_bytes = 2048;

// The last texts injected and their forms for a terminal.  One chat line or
// notice reaches every recipient as the same text in the same language, so
// for a round of injections the conversion is made once per output form;
// a hang-up tells each receiver two things in turn (the logoff and the chat
// channel's notice), so one text remembered would be made anew each time.
using WireCache = EngineState::Output::WireCache;

const WireCache &cached_wire(const Channel &c, std::string_view text)
{
    EngineState::Output &o = output();
    // The copies of one line come in a row: the entry the last one found is
    // looked at first, and the text compared once.
    WireCache &last = o.wire_cache[o.wire_hit];
    if (last.valid && last.ansi == c.ansi && last.text == text) return last;
    for (std::size_t i = 0; i < o.wire_cache.size(); ++i) {
        WireCache &w = o.wire_cache[i];
        if (w.valid && w.ansi == c.ansi && w.text == text) {
            o.wire_hit = i;
            return w;
        }
    }
    o.wire_hit = o.wire_next;
    WireCache &w = o.wire_cache[o.wire_next];
    o.wire_next = (o.wire_next + 1) % o.wire_cache.size();
    w.text.assign(text);
    w.ansi = c.ansi;
    w.wire = for_terminal(c, text);
    w.valid = true;
    w.serial = ++o.wire_serial;
    return w;
}

// The bytes of a notice for a sink's wire: made once per cached text and
// form, fresh for a text the cache does not name.
std::string_view sink_wire(const Channel &c, std::string_view bytes, std::uint64_t serial)
{
    EngineState::Output &o = output();
    if (serial != 0) {
        for (const EngineState::Output::SinkWire &s : o.sink_wire)
            if (s.serial == serial && s.form == c.notice_form) return s.bytes;
    }
    EngineState::Output::SinkWire &s = o.sink_wire[o.sink_wire_next];
    o.sink_wire_next = (o.sink_wire_next + 1) % o.sink_wire.size();
    s.serial = serial;
    s.form = c.notice_form;
    s.bytes.clear();
    c.sink->encode_notice(bytes, s.bytes);
    return s.bytes;
}

}  // namespace

EntryGuard::EntryGuard()
{
    ++output().depth;
}

EntryGuard::~EntryGuard()
{
    if (--output().depth == 0) {
        end_abandoned_host_transaction();
        show_due_prompts();
        flush_dirty();
    }
}

namespace {

void tell_transports()
{
    if (output().flushing) return;
    output().flushing = true;
    output().round_lines = 0;
    // A transport that reads at once (the test host) may free room that
    // lets more output be queued; go round until nobody is left to tell.
    std::vector<int> now;
    while (!output().dirty.empty()) {
        now.swap(output().dirty);
        for (int n : now) {
            Channel *c = channel_at(n);
            if (!c || !c->dirty) continue;
            c->dirty = false;
            if (!c->attached || !c->transport) continue;
            std::shared_ptr<Transport> t = c->transport;
            t->output_ready();
        }
        now.clear();
    }
    if (output().round_end) output().round_end();
    output().flushing = false;
}

}  // namespace

void flush_dirty()
{
    if (output().dirty.empty()) {
        // Lines that queued nothing fill no reader's queue.
        if (!output().notice_deferred) output().round_lines = 0;
        return;
    }
    if (!output().defer) {
        tell_transports();
        return;
    }
    if (output().notice_deferred) return;
    output().notice_deferred = true;
    output().defer([] {
        output().notice_deferred = false;
        EntryGuard guard;
        tell_transports();
    });
}

void count_round_line()
{
    ++output().round_lines;
}

void mark_dirty(Channel &c)
{
    list_once(c.dirty, output().dirty, c);
}

std::string for_terminal(const Channel &c, std::string_view text)
{
    return c.ansi ? std::string(text) : strip_ansi(text);
}

bool enqueue_notice(int chan, std::string_view bytes, std::uint64_t serial)
{
    Channel *c = channel_at(chan);
    if (!c || !c->attached || c->closing || bytes.empty()) return false;
    if (c->sink) {
        // Ready for the transport's next write; the room of the user's own
        // queue is no concern of what others send him.
        const std::string_view wire = sink_wire(*c, bytes, serial);
        if (c->sink_notices.size() + wire.size() > c->notice_backlog) return false;
        if (c->sink_notices.empty()) c->sink_notices.reserve(notice_chunk_bytes);
        c->sink_notices.append(wire);
        mark_dirty(*c);
        return true;
    }
    // A notice cut in half is worse than none.
    if (bytes.size() > c->room()) return false;
    // The transport takes the whole string each pass; a round of chat lines
    // would otherwise grow a new one from nothing, a copy per doubling.
    if (c->notices.empty()) c->notices.reserve(std::min(c->capacity, notice_chunk_bytes));
    c->notices.append(bytes.data(), bytes.size());
    mark_dirty(*c);
    return true;
}

std::size_t enqueue(int chan, std::string_view bytes)
{
    Channel *c = channel_at(chan);
    if (!c || !c->attached || c->closing || bytes.empty()) return 0;
    const std::size_t room = c->room();
    std::size_t n = bytes.size();
    if (n > room) {
        if (!c->overflow_warned) {
            spdlog::warn("channel {}: output queue full ({} bytes); {} bytes dropped until the client reads", chan,
                         c->capacity, n - room);
            c->overflow_warned = true;
        }
        n = room;
    }
    if (n == 0) return 0;
    if (c->out_head > 0 && c->out_head >= c->out.size() / 2) {
        c->out.erase(0, c->out_head);
        c->out_head = 0;
    }
    c->out.append(bytes.data(), n);
    mark_dirty(*c);
    return n;
}

void clear_output(Channel &c)
{
    if (c.out.capacity() > idle_queue_bytes)
        std::string().swap(c.out);
    else
        c.out.clear();
    if (c.notices.empty() && c.notices.capacity() > idle_queue_bytes) std::string().swap(c.notices);
    c.out_head = 0;
    c.overflow_warned = false;
    if (c.pace_wanted || !c.events.empty() || (c.rec.channel_flags & CHF_OUTEMPTY) || c.hangup_when_flushed)
        watch_status(c);
}

void output_drained(Channel &c)
{
    ++c.drains;
    clear_output(c);
}

void set_host_texts(msg_block *blk)
{
    output().host_texts = blk;
}
msg_block *host_texts()
{
    return output().host_texts;
}

}  // namespace karven::host::engine

namespace karven::host {

using engine::Channel;
using engine::channel_at;

void defer_output_notices(std::function<void(std::function<void()>)> defer)
{
    engine::output().defer = std::move(defer);
    engine::output().notice_deferred = false;
}

void end_rounds_with(std::function<void()> round_end)
{
    engine::output().round_end = std::move(round_end);
}

bool round_has_room()
{
    const int most = engine::engine_state().table.plain_readers > 0 ? lines_per_round : lines_per_round_terminals;
    return engine::output().round_lines < most;
}

std::string take_output(int chan, std::size_t max)
{
    engine::EntryGuard guard;
    Channel *c = channel_at(chan);
    if (!c || max == 0) return {};
    std::string bytes;
    bytes.swap(c->notices);
    max -= std::min(max, bytes.size());
    if (max == 0) return bytes;
    const bool had_output = c->queued() != 0;
    bytes += engine::pager_take(*c, chan, max);
    if (had_output && c->queued() == 0) engine::output_drained(*c);
    return bytes;
}

std::string *sink_notices(int chan)
{
    Channel *c = channel_at(chan);
    return c && c->sink ? &c->sink_notices : nullptr;
}

std::size_t queued_output(int chan)
{
    Channel *c = channel_at(chan);
    return c ? c->notices.size() + engine::pager_ready(*c) : 0;
}

void set_output_capacity(int chan, std::size_t bytes)
{
    Channel *c = channel_at(chan);
    if (c) c->capacity = bytes;
}

void send_text(int chan, std::string_view text)
{
    engine::EntryGuard guard;
    Channel *c = channel_at(chan);
    if (!c) return;
    engine::enqueue(chan, engine::for_terminal(*c, text));
}

bool send_notice(int chan, std::string_view text)
{
    engine::EntryGuard guard;
    Channel *c = channel_at(chan);
    if (!c) return false;
    return engine::enqueue_notice(chan, engine::for_terminal(*c, text));
}

std::string host_text(int chan, int msgnum, ...)
{
    // No channel (a caller turned away before he got one): the first
    // language, not that of whichever user the loop served last.
    const channel_rec *c = usroff(chan);
    va_list ap;
    va_start(ap, msgnum);
    std::string text = vformat_message(engine::host_texts(), msgnum, c ? language_of(c) : 0, ap);
    va_end(ap);
    return text;
}

}  // namespace karven::host

using karven::host::engine::Channel;
using karven::host::engine::channel_at;
namespace engine = karven::host::engine;

namespace {

Channel *current()
{
    return channel_at(usrnum);
}

void set_echo_mode(int chan, karven::host::EchoMode mode, char mask, int max_len)
{
    Channel *c = channel_at(chan);
    if (!c) return;
    c->echo = mode;
    if (!c->attached || !c->transport) return;
    c->transport->set_echo(mode, mask, max_len);
}

}  // namespace

extern "C" {

void outprf(int chan)
{
    engine::EntryGuard guard;
    std::string_view text = karven::host::pending_output();
    Channel *c = channel_at(chan);
    if (c && c->attached && !text.empty()) engine::enqueue(chan, engine::for_terminal(*c, text));
    clrprf();
}

int injoth(void)
{
    engine::EntryGuard guard;
    std::string_view text = karven::host::pending_output();
    Channel *c = channel_at(othusn);
    int ok = 0;
    if (c && c->attached && !c->closing && c->rec.channel_state != CHS_FREE) {
        if (text.empty()) {
            // Nothing to show: the user was put back somewhere, so his
            // prompt is shown again once the current call is done.
            engine::mark_prompt(*c);
            ok = 1;
        } else {
            const engine::WireCache &cached = engine::cached_wire(*c, text);
            const std::string &bytes = cached.wire;
            // Into another user's channel it is a notice; into the user's
            // own it is his command's output.  All of it or nothing.
            if (karven::host::forms::form_hold(othusn, bytes)) {
                ok = 1;  // shown when the form ends
            } else if (othusn != usrnum) {
                ok = engine::enqueue_notice(othusn, bytes, cached.serial) ? 1 : 0;
            } else if (bytes.size() <= c->room()) {
                engine::enqueue(othusn, bytes);
                ok = 1;
            }
        }
        Channel *me = current();
        if (ok && me && usrnum != othusn && me->attached && me->rec.channel_state == CHS_ACTIVE)
            c->remember_injector(me->acct);
    }
    clrprf();
    return ok;
}

void byenow(int msgnum, ...)
{
    engine::EntryGuard guard;
    Channel *c = current();
    if (!c || !c->attached || c->closing) return;
    va_list ap;
    va_start(ap, msgnum);
    const std::string text =
        karven::host::vformat_message(karven::host::selected_block(), msgnum, karven::host::language_of(&c->rec), ap);
    va_end(ap);
    engine::enqueue(usrnum, engine::for_terminal(*c, text));
    engine::hang_up_after_flush(usrnum);
}

void stansi(void)
{
    Channel *c = current();
    if (c) c->ansi = c->acct.ansi_mode == ANSI_ON;
}

void rstrxf(void)
{
    Channel *c = current();
    if (!c) return;
    c->ansi = c->acct.ansi_mode == ANSI_ON;
    clingo = karven::host::language_of(&c->rec);
    engine::pager_settings_changed(*c);
    // A module's language command ends with this call: the choice is stored
    // now, not at the end of the call, which a crash may never reach.
    if (c->logged_on) engine::remember_language(*c);
}

void echon(void)
{
    set_echo_mode(usrnum, karven::host::EchoMode::on, 0, 0);
}

void echsec(int mask, int maxlen)
{
    set_echo_mode(usrnum, karven::host::EchoMode::secret, static_cast<char>(mask), maxlen < 0 ? 0 : maxlen);
}

int btuoba(int chan)
{
    Channel *c = channel_at(chan);
    if (!c || !c->attached) return 0;
    return static_cast<int>(c->room());
}

int btuech(int chan, int on)
{
    Channel *c = channel_at(chan);
    if (!c || !c->attached) return 0;
    set_echo_mode(chan, on ? karven::host::EchoMode::on : karven::host::EchoMode::off, 0, 0);
    return 1;
}

int btuchi(int chan, int)
{
    Channel *c = channel_at(chan);
    if (!c || !c->attached || !c->transport) return 0;
    c->transport->discard_partial_input();
    return 1;
}

int btuclo(int chan)
{
    Channel *c = channel_at(chan);
    if (!c || !c->attached) return 0;
    engine::clear_output(*c);
    return 1;
}

int btuxct(int chan, int count, const char *bytes)
{
    engine::EntryGuard guard;
    if (count <= 0 || !bytes) return 0;
    return static_cast<int>(engine::enqueue(chan, std::string_view(bytes, static_cast<std::size_t>(count))));
}

}  // extern "C"
