// Where a typed line goes.
//
//   output paused          -> the screen pause's answer (pager.cpp), nothing else
//   not logged on yet      -> the logon dialogue (dialogues().line)
//   otherwise              -> the host's "/r TEXT" reply (reply.cpp), then
//                             every global-command hook in registration
//                             order until one takes it (nonzero), then
//   logging on (state 4)   -> nowhere: the logon steps are still running
//   in a module (number>0) -> its input routine; 0 at substate 0 declines,
//                             and the host takes "x" and "/go NAME"
//   at the top level       -> the host's menu (dialogues().top_level)
//
// After a hook answered (a positive result) the user's prompt is shown
// again; -1 and other negative results mean the user was moved into a prompt
// of the module, the line was re-submitted (that inner line showed the
// prompt) or the channel is going away.  A module's input routine shows its
// own prompts; the host shows the prompt when the routine declines.
//
// Typed lines are metered per channel (settings.lines_per_second): lines
// beyond the rate wait in a short backlog and are handled one per channel
// and loop pass as the rate allows, so a pasted flood cannot starve the
// other users; beyond the backlog they are dropped with one warning.
#include <algorithm>
#include <cstring>

#include <spdlog/spdlog.h>

#include "module_api/services.h"
#include "server/engine/engine_state.h"
#include "server/engine/reply.h"
#include "server/engine/forms.h"

namespace karven::host::engine {

namespace {

EngineState::Routing &routing()
{
    return engine_state().routing;
}

void refill(Channel &c, long now)
{
    const int rate = engine_settings().lines_per_second;
    if (rate <= 0) return;
    if (now > c.tokens_ms) {
        c.tokens = std::min<double>(rate, c.tokens + (now - c.tokens_ms) * rate / 1000.0);
        c.tokens_ms = now;
    }
}

void load_input(const std::string &line)
{
    const std::size_t n = std::min<std::size_t>(line.size(), INPSIZ - 1);
    std::memcpy(input, line.data(), n);
    std::memset(input + n, 0, INPSIZ - n);
    inplen = static_cast<int>(n);
    parsin();
}

void process_line(int chan, const std::string &line)
{
    Channel *c = channel_at(chan);
    if (!c || !c->attached || c->closing || c->hangup_when_flushed) return;
    // The answer to a screen pause is the pager's, not a command.
    if (pager_line(chan, line)) return;
    set_current(chan);
    load_input(line);
    if (!c->logged_on) {
        dialogues().line(chan, line.substr(0, INPSIZ - 1));
        return;
    }
    // A line-mode form takes the lines of its channel until it ends.
    if (forms::form_line(chan, line)) {
        show_due_prompts();
        return;
    }
    route_current_line(chan);
}

bool channel_gone(const Channel &c)
{
    return !c.attached || c.closing || !c.logged_on;
}

}  // namespace

void route_current_line(int chan)
{
    Channel *c = channel_at(chan);
    if (!c || channel_gone(*c)) return;
    if (routing().line_depth >= max_line_depth) {
        spdlog::warn("channel {}: a line re-submitted more than {} times in a row was dropped", chan, max_line_depth);
        return;
    }
    ++routing().line_depth;
    set_current(chan);
    // A line typed with secret echo (a password) goes only to the prompt that
    // asked for it: read as a command, a chat line or a note it would leak.
    const bool secret = c->echo == EchoMode::secret;
    // "/r TEXT" is the host's own, at every prompt.
    int result = secret ? 0 : answer_reply_line(chan);
    for (int (*hook)(void) : global_hooks()) {
        if (result != 0 || secret) break;
        set_current(chan);
        result = hook();
        if (result != 0 || channel_gone(*c)) break;
    }
    if (result > 0 && !channel_gone(*c)) mark_prompt(*c);
    if (result == 0 && !channel_gone(*c) && c->rec.channel_state == CHS_ACTIVE) {
        set_current(chan);
        const int mn = static_cast<int>(c->rec.module_number);
        if (mn > 0 && mn < nmods && module[mn] && module[mn]->sttrou) {
            result = module[mn]->sttrou();
            // A module that declines "x" would trap its user, and "/go" is
            // the host's everywhere: the menu knows the way out.
            if (result == 0 && !channel_gone(*c) && c->rec.substate == 0) dialogues().top_level(chan);
        } else {
            if (mn >= nmods || (mn > 0 && !module[mn])) {
                // A module number nobody owns: back to the top level.
                c->rec.module_number = 0;
                c->rec.substate = 0;
            }
            // Also a module without an input routine: the menu knows the way out.
            dialogues().top_level(chan);
        }
    }
    --routing().line_depth;
    show_due_prompts();
}

void watch_backlog(Channel &c)
{
    if (list_once(c.backlog_listed, routing().backlogs, c)) wake();
}

bool process_backlogs()
{
    bool did = false;
    const long now = monotonic_ms();
    std::vector<int> listed;
    listed.swap(routing().backlogs);
    for (int n : listed) {
        Channel &c = *channel_at(n);
        if (!c.backlog_listed) continue;
        c.backlog_listed = false;
        if (c.backlog.empty()) continue;
        if (!c.attached || c.closing) {
            c.backlog.clear();
            continue;
        }
        // Listed again first (a line handled now may add to the backlog), but
        // without a wake: the loop's timer (next_backlog_ms) brings the next
        // token, and a wake here would spin the loop until it comes.
        c.backlog_listed = true;
        routing().backlogs.push_back(n);
        refill(c, now);
        if (c.tokens < 1) continue;
        c.tokens -= 1;
        std::string line = std::move(c.backlog.front());
        c.backlog.pop_front();
        if (c.backlog.empty()) c.flood_warned = false;
        process_line(n, line);
        did = true;
    }
    return did;
}

long next_backlog_ms()
{
    const int rate = engine_settings().lines_per_second;
    if (rate <= 0) return -1;
    long best = -1;
    for (int n : routing().backlogs) {
        const Channel &c = *channel_at(n);
        if (!c.backlog_listed || c.backlog.empty() || !c.attached) continue;
        const double missing = c.tokens >= 1 ? 0 : 1 - c.tokens;
        const long at = c.tokens_ms + static_cast<long>(missing * 1000 / rate + 0.999);
        if (best < 0 || at < best) best = at;
    }
    return best;
}

}  // namespace karven::host::engine

namespace karven::host {

using engine::Channel;
using engine::channel_at;

void line_received(int chan, std::string line)
{
    engine::EntryGuard guard;
    Channel *c = channel_at(chan);
    if (!c || !c->attached || c->closing) return;
    const long now = monotonic_ms();
    c->last_input_ms = now;
    engine::count_round_line();
    if (line.size() > INPSIZ - 1) line.resize(INPSIZ - 1);
    if (engine_settings().lines_per_second <= 0) {
        engine::process_line(chan, line);
        return;
    }
    engine::refill(*c, now);
    if (c->backlog.empty() && c->tokens >= 1) {
        c->tokens -= 1;
        engine::process_line(chan, line);
        return;
    }
    if (c->backlog.size() < engine::line_backlog_limit) {
        c->backlog.push_back(std::move(line));
        engine::watch_backlog(*c);
        return;
    }
    if (!c->flood_warned) {
        spdlog::warn("channel {} ({}): typing faster than {} lines a second; lines dropped", chan, peer_of(chan),
                     engine_settings().lines_per_second);
        c->flood_warned = true;
    }
}

void keys_received(int chan, std::string keys)
{
    engine::EntryGuard guard;
    Channel *c = channel_at(chan);
    if (!c || !c->attached || c->closing || !c->logged_on) return;
    c->last_input_ms = monotonic_ms();
    engine::set_current(chan);
    forms::form_keys(chan, keys);
    engine::show_due_prompts();
}

}  // namespace karven::host

extern "C" void hdlinp(void)
{
    karven::host::engine::EntryGuard guard;
    karven::host::engine::route_current_line(usrnum);
}
