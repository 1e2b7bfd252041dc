// "/r TEXT": a reply to whoever last paged this user or sent him a notice.
// The engine notes, per channel, which active user last injected text into
// it (injoth); the reply goes to that user if he is still on line, and makes
// the replier the one the other side's own "/r" answers.
#include "server/engine/reply.h"

#include <string>

#include "module_api/services.h"
#include "server/common/host_messages.h"
#include "server/engine/engine_state.h"

namespace karven::host::engine {

namespace {

// The active channel of the user with this id (ignoring case), or -1.
int active_channel_of(const std::string &id)
{
    int found = -1;
    for (int n : channels_in_use()) {
        const Channel &c = *channel_at(n);
        if (c.attached && c.logged_on && !c.closing && c.rec.channel_state == CHS_ACTIVE &&
            sameas(c.acct.user_id, id.c_str()) && (found < 0 || n < found))
            found = n;
    }
    return found;
}

// The raw text after the first word, trailing blanks dropped.
std::string reply_text()
{
    rstrin();
    std::string text = margv[1];
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace

int answer_reply_line(int chan)
{
    Channel *c = channel_at(chan);
    if (!c || c->rec.channel_state != CHS_ACTIVE || margc < 1 || !sameas(margv[0], "/r")) return 0;
    const std::string last(c->last_injector);
    if (last.empty()) {
        send_text(chan, host_text(chan, hostmsg::reply_nobody));
        return 1;
    }
    if (margc < 2) {
        send_text(chan, host_text(chan, hostmsg::reply_usage, last.c_str()));
        return 1;
    }
    const int target = active_channel_of(last);
    if (target < 0 || target == chan) {
        send_text(chan, host_text(chan, hostmsg::reply_gone, last.c_str()));
        return 1;
    }
    Channel &t = *channel_at(target);
    const std::string to = t.acct.user_id;
    if (t.rec.channel_flags & CHF_BUSY) {
        send_text(chan, host_text(chan, hostmsg::reply_busy, to.c_str()));
        return 1;
    }
    const std::string text = reply_text();
    const std::string bytes = for_terminal(t, host_text(target, hostmsg::reply_text, c->acct.user_id, text.c_str()));
    // As with every notice: all of it or none.
    if (!enqueue_notice(target, bytes)) {
        send_text(chan, host_text(chan, hostmsg::reply_no_room, to.c_str()));
        return 1;
    }
    t.remember_injector(c->acct);
    send_text(chan, host_text(chan, hostmsg::reply_sent, to.c_str()));
    return 1;
}

}  // namespace karven::host::engine
