// The loop's own work: posted functions, timers on the monotonic clock
// (rtkick, the one-second tick), channel status events and cycleme passes.
//
// Status events.  btuinj queues an event for a channel; the loop delivers it
// on a later pass, never inside the call that raised it:
//   * 240 (pacing) waits until the channel's output queue is empty.  If the
//     queue has not been read since the last 240 (the module asked again
//     without queuing anything), the next one comes a second later, so a
//     pacer that cannot make progress waits instead of spinning.
//   * 3 (end of a logon step) likewise waits for the queue to be empty, so
//     the logon goes on at the pace of the reader;
//   * every code but 240 is delivered in order, one per channel and pass.
// Who receives it: while the channel is logging on (state 4) the module whose
// logon step is waiting (it returned 1; the channel's substate is that
// module's); otherwise the module named by the channel's module number.  The
// host's default handling (dfsthn) runs exactly once per event: when the
// receiving status routine hands the event on, or after it returned if it
// did not, and directly for module 0.
//
// rtkick routines run with the current-user globals as the loop last left
// them: such a routine has no user of its own and addresses channels by
// number.  cycleme routines run with the current user set to their channel.
//
// The loop's work follows what happened, not the size of the channel table:
// a channel whose status events may be due, whose cycle routine waits or
// whose prompt is due sits on a list of that kind, and a pass looks only at
// the lists.  A status event that waits for an empty output queue leaves the
// list until the queue empties (output_drained puts the channel back); a
// pacing event held a second, and a hang-up's grace, are timers.
#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

#include <spdlog/spdlog.h>

#include "module_api/services.h"
#include "server/engine/engine_state.h"
#include "server/engine/forms.h"

namespace karven::host::engine {

namespace {

EngineState::Loop &loop()
{
    return engine_state().loop;
}

long steady_ms()
{
    using namespace std::chrono;
    return static_cast<long>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool pace_due(const Channel &c, long now)
{
    if (!c.pace_wanted || c.queued() != 0) return false;
    return c.drains != c.pace_drains || now - c.pace_last_ms >= 1000;
}

bool run_timers(long now)
{
    const unsigned long long before = loop().timer_seq;
    std::vector<std::function<void()>> due;
    for (auto it = loop().timers.begin(); it != loop().timers.end() && it->first <= now;) {
        if (it->second.seq < before) {
            due.push_back(std::move(it->second.fn));
            it = loop().timers.erase(it);
        } else {
            ++it;
        }
    }
    for (auto &fn : due) {
        fn();
        show_due_prompts();
    }
    return !due.empty();
}

// Whether a status event of c is due now.  When the only thing that could
// become due is a pacing event held for a second, a timer looks again then;
// everything else that waits, waits for the queue to empty.
bool status_due(Channel &c, long now)
{
    if (!c.attached || c.closing) return false;
    if (c.hangup_when_flushed) return c.queued() == 0 || now >= c.hangup_deadline_ms;
    // A form on the screen is not interrupted; form_ended looks again.
    if (forms::form_open(number_of(c))) return false;
    if (!c.events.empty() && (c.events.front() != STS_STEP || c.queued() == 0)) return true;
    if ((c.rec.channel_flags & CHF_OUTEMPTY) && c.queued() == 0) return true;
    if (pace_due(c, now)) return true;
    if (c.pace_wanted && c.queued() == 0) {
        const long at = c.pace_last_ms + 1000;
        if (c.pace_retry_ms != at) {
            c.pace_retry_ms = at;
            const int chan = number_of(c);
            run_timer_at(at, [chan] {
                if (Channel *late = channel_at(chan)) watch_status(*late);
            });
        }
    }
    return false;
}

void run_channel_event(int n, long now)
{
    Channel &c = *channel_at(n);
    if (c.hangup_when_flushed) {
        if (c.queued() == 0 || now >= c.hangup_deadline_ms) close_channel(n, false);
        return;
    }
    // The end of a logon step waits, like pacing, for the step's output
    // to reach the reader: the next module's logon output must not
    // meet a full queue.
    const bool step_waits = !c.events.empty() && c.events.front() == STS_STEP && c.queued() != 0;
    if (!c.events.empty() && !step_waits) {
        const int code = c.events.front();
        c.events.pop_front();
        deliver_status(n, code);
    }
    if (!c.attached || c.closing) return;
    if (pace_due(c, now)) {
        c.pace_wanted = false;
        c.pace_drains = c.drains;
        c.pace_last_ms = now;
        deliver_status(n, STS_PACE);
    }
    if (!c.attached || c.closing) return;
    if ((c.rec.channel_flags & CHF_OUTEMPTY) && c.queued() == 0) {
        c.rec.channel_flags &= ~CHF_OUTEMPTY;
        deliver_status(n, sts_output_empty);
    }
}

bool run_channel_events(long now)
{
    std::vector<int> listed;
    listed.swap(loop().watched);
    bool did = false;
    for (int n : listed) {
        Channel &c = *channel_at(n);
        if (!c.watched) continue;
        c.watched = false;
        if (!status_due(c, now)) continue;
        run_channel_event(n, now);
        did = true;
        // One event per channel and pass: what is due still comes next pass.
        if (status_due(c, now)) watch_status(c);
    }
    return did;
}

bool run_cycles()
{
    std::vector<int> listed;
    listed.swap(loop().cycling);
    std::vector<std::pair<int, int (*)(void)>> due;
    for (int n : listed) {
        Channel &c = *channel_at(n);
        if (!c.cycle) continue;
        if (c.attached && !c.closing) due.emplace_back(n, c.cycle);
        c.cycle = nullptr;
    }
    for (auto [n, routine] : due) {
        Channel &c = *channel_at(n);
        if (!c.attached || c.closing) continue;
        set_current(n);
        routine();
        show_due_prompts();
    }
    return !due.empty();
}

bool run_posted()
{
    std::vector<std::function<void()>> posted = main_loop::take_posted();
    for (auto &fn : posted) fn();
    return !posted.empty();
}

bool run_pass()
{
    const long now = monotonic_ms();
    bool did = run_posted();
    did |= run_timers(now);
    did |= run_channel_events(now);
    did |= run_cycles();
    if (engine_settings().lines_per_second > 0) did |= process_backlogs();
    // Readers that read at once (the test host, a socket with room) take
    // their output now, which may let a waiting 240 or 3 through.
    show_due_prompts();
    flush_dirty();
    return did;
}

void tick()
{
    one_second_tick();
    const long now = monotonic_ms();
    loop().tick_due += 1000;
    // A loop that was held up long (a debugger, a suspended process) takes
    // up the beat from now instead of running every missed second at once.
    if (loop().tick_due + 5000 < now) loop().tick_due = now + 1000;
    run_timer_at(loop().tick_due, tick);
}

}  // namespace

void show_due_prompts()
{
    while (!loop().prompts.empty()) {
        std::vector<int> listed;
        listed.swap(loop().prompts);
        for (int n : listed) {
            Channel &c = *channel_at(n);
            if (!c.prompt_due) continue;
            c.prompt_due = false;
            if (c.attached && !c.closing && c.logged_on && c.rec.channel_state == CHS_ACTIVE)
                dialogues().show_prompt(n);
        }
    }
}

void mark_prompt(Channel &c)
{
    list_once(c.prompt_due, loop().prompts, c);
}

void watch_status(Channel &c)
{
    if (list_once(c.watched, loop().watched, c)) wake();
}

void loop_lists_reset()
{
    loop().watched.clear();
    loop().cycling.clear();
    loop().prompts.clear();
    engine_state().routing.backlogs.clear();
}

void loop_reset()
{
    loop().timers.clear();
    loop_lists_reset();
    main_loop::clear_posted();
    loop().event_chan = -1;
}

void run_timer_at(long due_ms, std::function<void()> fn)
{
    loop().timers.emplace(due_ms, Timer{loop().timer_seq++, std::move(fn)});
    wake();
}

void start_tick()
{
    loop().tick_due = monotonic_ms() + 1000;
    run_timer_at(loop().tick_due, tick);
}

void deliver_status(int chan, int code)
{
    EntryGuard guard;
    Channel *c = channel_at(chan);
    if (!c || !c->attached || c->closing) return;
    const int outer_chan = loop().event_chan;
    const bool outer_handled = loop().event_handled;
    loop().event_chan = chan;
    loop().event_handled = false;

    set_current(chan);
    status = code;
    module_rec *receiver = nullptr;
    if (c->logged_on && c->rec.channel_state == CHS_LOGON) {
        if (c->logon_module > 0 && c->logon_module < nmods) receiver = module[c->logon_module];
    } else if (c->logged_on && c->rec.module_number > 0 && static_cast<int>(c->rec.module_number) < nmods) {
        receiver = module[c->rec.module_number];
    }
    if (receiver && receiver->stsrou) receiver->stsrou();
    if (!loop().event_handled && c->attached && !c->closing) {
        set_current(chan);
        status = code;
        dfsthn();
    }
    loop().event_chan = outer_chan;
    loop().event_handled = outer_handled;
    show_due_prompts();
}

}  // namespace karven::host::engine

namespace karven::host {

using engine::Channel;
using engine::channel_at;

void form_ended(int chan)
{
    if (engine::Channel *c = channel_at(chan)) engine::watch_status(*c);
}

void run_pending()
{
    engine::EntryGuard guard;
    const bool has_poster = main_loop::has_poster();
    // A loop with sockets gives them a turn between bursts of passes; the
    // test host, which has nothing else to do, runs until the work is done.
    const int limit = has_poster ? 64 : 100000;
    for (int i = 0; i < limit; ++i) {
        if (!engine::run_pass() && next_timer_ms() != 0) return;
    }
    if (has_poster)
        engine::wake();
    else
        spdlog::warn("main loop: work still due after {} passes (a cycle routine that never stops?)", limit);
}

long next_timer_ms()
{
    const long now = monotonic_ms();
    long best = -1;
    auto consider = [&](long at) {
        const long ms = at > now ? at - now : 0;
        if (best < 0 || ms < best) best = ms;
    };
    if (main_loop::anything_posted()) return 0;
    // Listed channels are due now (a stale entry costs one empty pass).
    if (!engine::loop().watched.empty() || !engine::loop().cycling.empty()) return 0;
    if (!engine::loop().timers.empty()) consider(engine::loop().timers.begin()->first);
    const long backlog = engine::next_backlog_ms();
    if (backlog >= 0) consider(backlog);
    return best;
}

long monotonic_ms()
{
    return engine::loop().manual_clock ? engine::loop().manual_ms
                                       : engine::steady_ms() + engine::loop().clock_offset_ms;
}

void advance_monotonic_ms(long ms)
{
    if (ms <= 0) return;
    if (engine::loop().manual_clock)
        engine::loop().manual_ms += ms;
    else
        engine::loop().clock_offset_ms += ms;
}

void use_manual_monotonic_clock(bool manual)
{
    if (engine::loop().manual_clock == manual) return;
    // The clock never runs backwards across the switch.
    if (manual)
        engine::loop().manual_ms = engine::steady_ms() + engine::loop().clock_offset_ms;
    else
        engine::loop().clock_offset_ms = std::max(0L, engine::loop().manual_ms - engine::steady_ms());
    engine::loop().manual_clock = manual;
}

}  // namespace karven::host

using karven::host::engine::Channel;
using karven::host::engine::channel_at;
namespace engine = karven::host::engine;

extern "C" {

void rtkick(int seconds, void (*routine)(void))
{
    if (!routine) return;
    const long delay = seconds > 0 ? static_cast<long>(seconds) * 1000 : 0;
    engine::run_timer_at(karven::host::monotonic_ms() + delay, [routine] { routine(); });
}

int cycleme(int (*routine)(void))
{
    Channel *c = channel_at(usrnum);
    if (!c || !c->attached) return 0;
    const bool listed = c->cycle != nullptr;
    c->cycle = routine;
    if (routine && !listed) {
        engine::loop().cycling.push_back(usrnum);
        engine::wake();
    }
    return 1;
}

int btuinj(int chan, int status_code)
{
    Channel *c = channel_at(chan);
    if (!c || !c->attached || c->closing) return 0;
    if (status_code == STS_PACE)
        c->pace_wanted = true;
    else
        c->events.push_back(status_code);
    engine::watch_status(*c);
    return 1;
}

int btuoes(int chan, int on)
{
    Channel *c = channel_at(chan);
    if (!c || !c->attached) return 0;
    if (on) {
        c->rec.channel_flags |= CHF_OUTEMPTY;
        engine::watch_status(*c);
    } else {
        c->rec.channel_flags &= ~CHF_OUTEMPTY;
    }
    return 1;
}

void dfsthn(void)
{
    Channel *c = channel_at(usrnum);
    if (!c || !c->attached || c->closing) return;
    if (engine::loop().event_chan == usrnum) {
        if (engine::loop().event_handled) return;
        engine::loop().event_handled = true;
    }
    switch (status) {
    case STS_DROP:
        engine::close_channel(usrnum, false);
        break;
    case STS_STEP:
        if (c->logged_on && c->rec.channel_state == CHS_LOGON)
            engine::continue_logon(usrnum);
        else if (c->logged_on && c->rec.channel_state == CHS_ACTIVE)
            engine::mark_prompt(*c);  // a step of the user's ended: where is he now
        break;
    case STS_RELOG:
        engine::relog(usrnum);
        break;
    default:
        break;
    }
}

}  // extern "C"
