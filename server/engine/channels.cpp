// The channel table and the current-user globals modules read.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <queue>

#include <spdlog/spdlog.h>

#include "module_api/services.h"
#include "server/common/current_user.h"
#include "server/engine/engine_state.h"
#include "server/engine/forms.h"
#include "server/messages/message_service.h"

// The current-user globals and usroff/uacoff are server/common/current_user's.
extern "C" {
// Points at a table in which entry i holds i, filled by build_channel_table; null before that and
// after drop_channel_table.
uint16_t *channel = nullptr;
int status = 0;
}

namespace karven::host::engine {

namespace {

EngineState::Table &table()
{
    return engine_state().table;
}

}  // namespace

// Works by the distance from the start of the table, so c must be an element of it; a copy of a
// Channel has no number.
int number_of(const Channel &c)
{
    return static_cast<int>(&c - table().channels.data());
}

// The live list, in no fixed order, because release_channel moves its last entry into the gap.
// Attaching or releasing a channel changes it under a running loop; channels_in_order gives a
// sorted copy instead.
const std::vector<int> &channels_in_use()
{
    return table().in_use;
}

std::vector<int> channels_in_order()
{
    std::vector<int> sorted = table().in_use;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// Hands out the lowest free number, or -1 when none is left.
int take_free_channel()
{
    if (table().free.empty()) return -1;
    const int n = table().free.top();
    table().free.pop();
    // The size before the push is the index the number is about to get.
    table().in_use_pos[static_cast<std::size_t>(n)] = static_cast<int>(table().in_use.size());
    table().in_use.push_back(n);
    return n;
}

void release_channel(int chan)
{
    Channel *c = channel_at(chan);
    if (!c) return;
    forms::form_forget(chan);
    // Must come before the reset below, which wipes the two fields it reads. It undoes the count
    // made in attach_channel by the same test.
    if (c->attached && !c->sink) --table().plain_readers;
    *c = Channel{};
    int &pos = table().in_use_pos[static_cast<std::size_t>(chan)];
    // Not in use, so its number is already among the free ones; pushing it again would hand it out
    // twice.
    if (pos < 0) return;
    // Removes in constant time by moving the last entry into the gap: releasing 4 from {4, 7, 9}
    // gives {9, 7}, and 9 now has position 0. If chan is itself the last entry, it is moved onto
    // itself and pos becomes -1 afterwards.
    const int last = table().in_use.back();
    table().in_use[static_cast<std::size_t>(pos)] = last;
    table().in_use_pos[static_cast<std::size_t>(last)] = pos;
    table().in_use.pop_back();
    pos = -1;
    table().free.push(chan);
}

void build_channel_table(int count)
{
    table().channels.clear();
    table().plain_readers = 0;
    table().channels.resize(static_cast<std::size_t>(count));
    // May move the channels, so it has to stay ahead of the loop that takes the addresses of their
    // records.
    table().channels.shrink_to_fit();
    table().numbers.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) table().numbers[static_cast<std::size_t>(i)] = static_cast<uint16_t>(i);
    std::vector<int> all(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) all[static_cast<std::size_t>(i)] = i;
    // With std::greater the queue has its smallest number on top, which is what gives
    // take_free_channel the lowest one.
    table().free = decltype(EngineState::Table::free)(std::greater<int>(), std::move(all));
    table().in_use.clear();
    table().in_use_pos.assign(static_cast<std::size_t>(count), -1);
    loop_lists_reset();
    std::vector<channel_rec *> recs;
    std::vector<account_rec *> accts;
    // These pointers lead into table().channels, which must not be resized while they are in use.
    for (Channel &c : table().channels) {
        recs.push_back(&c.rec);
        accts.push_back(&c.acct);
    }
    set_channel_records(std::move(recs), std::move(accts));
    channel = table().numbers.data();
}

// Frees what alcmem and alczer handed out; pointers a module still holds are dangling afterwards.
void free_module_memory()
{
    for (void *p : table().module_memory) std::free(p);
    table().module_memory.clear();
}

// Ends the life of all Channel objects, so references and record pointers into the table are
// invalid from here on. The modules' memory is left to free_module_memory.
void drop_channel_table()
{
    table().channels.clear();
    table().channels.shrink_to_fit();
    table().numbers.clear();
    table().free = {};
    table().in_use.clear();
    table().in_use_pos.clear();
    loop_lists_reset();
    clear_channel_records();
    channel = nullptr;
}

// Points the current-user globals at the channel's own records, not at copies. A number without a
// channel leaves the former user current.
void set_current(int chan)
{
    Channel *c = channel_at(chan);
    if (!c) return;
    usrnum = chan;
    usrptr = &c->rec;
    usaptr = &c->acct;
    clingo = language_of(usrptr);
}

}  // namespace karven::host::engine

namespace karven::host {

using engine::Channel;
using engine::channel_at;

// Returns the channel number, or -1 when the engine is not running or no channel is free. With
// begin_session false the channel is attached but no dialogue is started on it.
int attach_channel(std::shared_ptr<Transport> transport, bool begin_session)
{
    engine::EntryGuard guard;
    if (!engine_running()) return -1;
    const int n = engine::take_free_channel();
    if (n >= 0) {
        Channel &c = *channel_at(n);
        c = Channel{};
        c.transport = std::move(transport);
        c.sink = c.transport ? c.transport->notice_sink() : nullptr;
        if (c.sink) {
            c.notice_form = c.sink->notice_form();
            c.notice_backlog = c.sink->notice_backlog();
        } else {
            // A channel without a sink counts as a plain reader; release_channel relies on sink
            // being unchanged when it takes the count back.
            ++engine::engine_state().table.plain_readers;
        }
        c.attached = true;
        c.capacity = static_cast<std::size_t>(engine_settings().output_queue_bytes);
        c.last_input_ms = monotonic_ms();
        // Starts with one second's worth of lines, 20 by default, so the first input is not held
        // up.
        c.tokens = engine_settings().lines_per_second;
        c.tokens_ms = c.last_input_ms;
        if (begin_session) {
            if (c.transport && c.transport->gives_credentials())
                engine::dialogues().begin_client(n);
            else
                engine::dialogues().begin(n);
        }
        return n;
    }
    return -1;
}

int attach_channel(std::shared_ptr<Transport> transport)
{
    return attach_channel(std::move(transport), true);
}

void set_terminal(int chan, int width, int height, const std::string &type)
{
    Channel *c = channel_at(chan);
    if (!c || !c->attached) return;
    // Worked out before the new size overwrites the old one. A width or height of 0 or less means
    // not reported and changes nothing.
    const bool resized = (width > 0 && width != c->width) || (height > 0 && height != c->height);
    if (width > 0) c->width = width;
    if (height > 0) {
        c->height = height;
        c->size_reported = true;
    }
    c->terminal_type = type;
    if (c->logged_on) {
        // The account stores each size in 8 bits: a width of 300 goes into the channel, while the
        // account keeps its former value instead of 300 cut down to 44.
        if (width > 0 && width < 256) c->acct.screen_width = static_cast<uint8_t>(width);
        if (height > 0 && height < 256) c->acct.screen_height = static_cast<uint8_t>(height);
    }
    // A resize may have scrolled or cleared the form off the screen.
    if (resized) forms::form_redraw(chan);
}

void channel_activity(int chan)
{
    Channel *c = channel_at(chan);
    if (c && c->attached) c->last_input_ms = monotonic_ms();
}

void run_as_entry(int chan, const std::function<void()> &fn)
{
    engine::EntryGuard guard;
    Channel *c = channel_at(chan);
    // A closing channel still runs its disconnect handling.
    if (!c || !c->attached) return;
    // fn finds the current-user globals set to this channel; they are not set back afterwards.
    engine::set_current(chan);
    fn();
    engine::show_due_prompts();
}

void client_logon(int chan, const std::string &id, const std::string &password, bool take_over,
                  std::function<void(ClientLogon)> done)
{
    engine::EntryGuard guard;
    engine::dialogues().client_logon(chan, id, password, take_over, std::move(done));
}

void client_open_session(int chan, std::function<void(ClientLogon)> done)
{
    engine::EntryGuard guard;
    engine::dialogues().client_open(chan, std::move(done));
}

bool cycle_pending(int chan)
{
    Channel *c = channel_at(chan);
    return c && c->cycle != nullptr;
}

bool channel_graphical(int chan)
{
    Channel *c = channel_at(chan);
    return c && c->attached && c->transport && c->transport->graphical();
}

bool channel_awaiting_client(int chan)
{
    Channel *c = channel_at(chan);
    return c && c->attached && c->transport && c->transport->awaiting_client();
}

bool set_channel_charset(int chan, Charset charset)
{
    Channel *c = channel_at(chan);
    if (!c || !c->attached || !c->transport || !c->transport->set_charset(charset)) return false;
    // Read again because the form the sink wants may depend on the character set just changed.
    if (c->sink) c->notice_form = c->sink->notice_form();
    return true;
}

void set_channel_raw_keys(int chan, bool on)
{
    Channel *c = channel_at(chan);
    if (c && c->attached && c->transport) c->transport->set_raw_keys(on);
}

bool channel_in_use(int chan)
{
    Channel *c = channel_at(chan);
    return c && c->attached;
}

std::string peer_of(int chan)
{
    Channel *c = channel_at(chan);
    return c && c->attached && c->transport ? c->transport->peer() : std::string();
}

std::string last_injector(int chan)
{
    Channel *c = channel_at(chan);
    return c ? std::string(c->last_injector) : std::string();
}

}  // namespace karven::host

using karven::host::engine::Channel;
using karven::host::engine::channel_at;

namespace {

int find_on_line(const char *userid, bool with_invisible)
{
    if (!userid) return -1;
    // The lowest channel, as a scan of the table would find.
    int found = -1;
    for (int n : karven::host::engine::channels_in_use()) {
        Channel &c = *channel_at(n);
        if (!c.attached || c.rec.channel_state < CHS_LOGON) continue;
        if (!with_invisible && (c.rec.channel_flags & CHF_INVISIBLE)) continue;
        // The list is unsorted, so the search goes on after a match, but compares names just for
        // channels below the one found.
        if ((found < 0 || n < found) && sameas(c.acct.user_id, userid)) found = n;
    }
    return found;
}

// Returns 1 with the oth globals set to the channel, or 0 for -1, leaving them as they were. Any
// other number must belong to a channel, as the result of channel_at is not tested.
int set_other(int chan)
{
    if (chan < 0) return 0;
    othusn = chan;
    othusp = &channel_at(chan)->rec;
    othuap = &channel_at(chan)->acct;
    return 1;
}

[[noreturn]] void out_of_memory(size_t bytes)
{
    spdlog::critical("out of memory: {} bytes could not be allocated; the host stops", bytes);
    std::abort();
}

// Records the block for free_module_memory. A failed allocation stops the host here, so modules
// never get null from alcmem or alczer.
void *module_memory(void *p, size_t bytes)
{
    if (!p) out_of_memory(bytes);
    karven::host::engine::table().module_memory.push_back(p);
    return p;
}

}  // namespace

extern "C" {

// One more than the highest channel in use, as a bound for loops and not a count: with channels 0
// and 5 in use it is 6, with none it is 0.
int channels_held(void)
{
    int bound = 0;
    for (int n : karven::host::engine::channels_in_use()) bound = std::max(bound, n + 1);
    return bound;
}

int onsys(const char *userid)
{
    return set_other(find_on_line(userid, true));
}

int onsysn(const char *userid, int with_invisible)
{
    return set_other(find_on_line(userid, with_invisible != 0));
}

void *alcmem(size_t bytes)
{
    // malloc may return null for 0 bytes, which module_memory would take for a lack of memory, so
    // at least 1 is requested.
    return module_memory(std::malloc(bytes ? bytes : 1), bytes);
}

void *alczer(size_t bytes)
{
    return module_memory(std::calloc(bytes ? bytes : 1, 1), bytes);
}

}  // extern "C"
