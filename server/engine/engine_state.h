// State shared by the engine's own files (server/engine/*.cpp): the channel
// table, the module table and the loop's bookkeeping.  Nothing outside
// server/engine/ includes this; the rest of the host uses engine.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <queue>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "module_api/records.h"
#include "server/common/settings.h"
#include "server/engine/engine.h"
#include "server/engine/test_seams.h"

struct msg_block;

namespace karven::host::forms {
struct Form;
}

namespace karven::host::engine {

// Status code of the output-empty event that btuoes asks for.
inline constexpr int sts_output_empty = 5;
// Lines kept waiting per channel when a user types faster than the limit.
inline constexpr std::size_t line_backlog_limit = 32;
// A channel told to hang up after its output is flushed is hung up after
// this long even if its client never reads.
inline constexpr long flush_grace_ms = 10000;
// The free pages of the heap go back to the system this often (seconds).
inline constexpr int seconds_between_trims = 5;
// Deepest nesting of hdlinp (a macro that submits a macro ...).
inline constexpr int max_line_depth = 8;

// Where the screen pause stands on a channel (pager.cpp).  The counts are of
// screen rows the transport was handed since the user last typed a line or
// answered the pause.
struct ScreenPause {
    int rows = 0;           // rows completed (line ends and wraps)
    int column = 0;         // the cursor's column on the current row
    int escape = 0;         // 1 after ESC, 2 inside ESC [ ...: no width
    bool after_cr = false;  // a CR ended a row: its LF is the same line end
    bool paused = false;    // the rest of the queue waits for the answer
    std::string owed;       // bytes the transport gets before the queue (the prompt)
};

// A few items kept in arrival order: events and held lines rarely number
// more than a handful, and an empty one costs no memory (unlike std::deque,
// which allocates a block on construction).
template <class T>
class SmallQueue {
public:
    bool empty() const { return head_ == items_.size(); }
    std::size_t size() const { return items_.size() - head_; }
    T &front() { return items_[head_]; }
    const T &front() const { return items_[head_]; }
    void push_back(T v) { items_.push_back(std::move(v)); }
    void pop_front()
    {
        if (++head_ == items_.size()) clear();
    }
    void clear()
    {
        std::vector<T>().swap(items_);
        head_ = 0;
    }

private:
    std::vector<T> items_;
    std::size_t head_ = 0;
};

// Each channel is on a work list at most once per kind; the flag says it
// is.  A channel reset while listed leaves a stale entry, which the list's
// owner skips because the flag is clear.
struct Channel {
    // First, and the fields after rec beside it: a chat line's delivery
    // reads and writes these for every reader in turn (state, flags and
    // language; the sink; the queue's room; the injector), and thousands of
    // channels do not stay in the cache between two lines.
    channel_rec rec{};
    std::shared_ptr<Transport> transport;
    NoticeSink *sink = nullptr;  // the transport's, where notices go
    bool attached = false;       // a connection holds the channel
    bool logged_on = false;      // complete_logon ran: the user's session exists
    bool closing = false;        // hang-up running: nothing new reaches it
    bool ending = false;         // the hang-up routines are running
    bool dirty = false;          // output queued since the transport was told (listed)
    bool ansi = false;           // the output settings: ANSI kept
    std::size_t capacity = 0;    // of the output queue (out and notices)
    // With a sink: the notices encoded for its wire, its form and their bound.
    std::string sink_notices;
    unsigned notice_form = 0;
    std::size_t notice_backlog = 0;
    // What others send him (chat lines, notices, injected text) when his
    // transport has no notice sink: it passes a screen pause, and the
    // transport shows it on a line of its own with his prompt and half-typed
    // line drawn again after it.
    std::string notices;
    // The user id of who last injected text here, "" for nobody; a copy of
    // the id's bytes, as one is made for every delivered chat line.
    char last_injector[UIDSIZ] = {};

    account_rec acct{};

    // ---- output
    std::string out;  // queued bytes from out_head on: the user's own output
    std::size_t out_head = 0;
    bool overflow_warned = false;
    unsigned long drains = 0;  // times the reader emptied the queue

    // ---- status events
    SmallQueue<int> events;            // codes other than 240, in order
    bool pace_wanted = false;          // a 240 waits for the queue to drain
    unsigned long pace_drains = ~0ul;  // drains at the last 240 delivered
    long pace_last_ms = 0;
    bool hangup_when_flushed = false;
    long hangup_deadline_ms = 0;
    bool prompt_due = false;  // the empty injection: show the prompt (listed)
    int logon_module = 0;     // module whose logon step waits for status 3
    bool watched = false;     // on the loop's status list: an event may be due
    long pace_retry_ms = -1;  // a timer looks at the channel again then

    int (*cycle)(void) = nullptr;  // non-null: on the cycle list

    // ---- time
    long last_input_ms = 0;
    long idle_warned_for = -1;  // the last_input_ms the idle warning was given for
    unsigned long call_seconds = 0;

    // ---- the class's limits on this call (server/engine/class_rules.cpp)
    long logon_ms = 0;              // when the call began (monotonic)
    unsigned long day_from = 0;     // call_seconds when today's time began: 0, or at the last midnight
    std::uint32_t time_before = 0;  // today's time_used before this call
    unsigned long minutes_charged = 0;
    // The last warning given for each limit, in minutes left (0 = none yet).
    int call_warned = 0, day_warned = 0, credit_warned = 0;

    // ---- typed lines
    SmallQueue<std::string> backlog;
    bool backlog_listed = false;
    double tokens = 0;
    long tokens_ms = 0;
    bool flood_warned = false;

    EchoMode echo = EchoMode::on;  // as last set: a secret line is nobody's command
    int width = 80, height = 24;
    bool size_reported = false;  // the terminal told its size (set_terminal)
    std::string terminal_type;

    ScreenPause pause;

    void remember_injector(const account_rec &from)
    {
        std::memcpy(last_injector, from.user_id, sizeof last_injector);
        last_injector[sizeof last_injector - 1] = '\0';
    }

    std::size_t queued() const { return out.size() - out_head; }
    std::size_t room() const
    {
        const std::size_t used = queued() + notices.size();
        return capacity > used ? capacity - used : 0;
    }
};

struct Timer {
    unsigned long long seq;
    std::function<void()> fn;
};

// What the engine keeps between two calls, in one object (engine_state()):
// each part is its file's, named after it.  engine_start and the teardown
// clear the parts a new run must not inherit; reset() makes the whole of
// it as a new process has it (the test host, between two hosts).
struct EngineState {
    EngineState() = default;
    EngineState(const EngineState &) = delete;
    EngineState &operator=(const EngineState &) = delete;

    // channels.cpp.  Sized once at start-up: module code keeps pointers into
    // it (usrptr, othuap), so the table never moves while the engine runs.
    struct Table {
        std::vector<Channel> channels;
        std::vector<uint16_t> numbers;  // what the API's `channel` points into
        // A new caller gets the lowest free channel, as a scan from 0 would give.
        std::priority_queue<int, std::vector<int>, std::greater<int>> free;
        std::vector<int> in_use;
        std::vector<int> in_use_pos;  // index in in_use per channel, -1 when free
        // Attached channels whose transport keeps no notices of its own (a
        // graphical client): while there is one, rounds stay small.
        int plain_readers = 0;
        // What modules took through alcmem and alczer: theirs until the
        // engine stops, and freed then, so a host restarted in the same
        // process does not keep every earlier start's tables.
        std::vector<void *> module_memory;
    } table;

    // modules.cpp
    struct Modules {
        struct Loaded {
            std::string name;
            void *handle;
        };
        module_rec top_level{};
        std::vector<module_rec *> registered;  // what the API's `module` points into
        std::vector<int (*)(void)> hooks;
        std::vector<void (*)(void)> menu_hints;
        std::vector<Loaded> loaded;
    } modules;

    // output_queue.cpp
    struct Output {
        // The last texts injected and their forms for a terminal (cached_wire).
        struct WireCache {
            std::string text;
            bool ansi = false;
            bool valid = false;
            std::string wire;
            std::uint64_t serial = 0;  // names this text and form until the entry is reused
        };
        // A cached wire text encoded for the readers of one sink form.
        struct SinkWire {
            std::uint64_t serial = 0;  // the WireCache text's; 0: empty
            unsigned form = 0;
            std::string bytes;
        };
        int depth = 0;  // EntryGuards alive
        bool flushing = false;
        msg_block *host_texts = nullptr;
        std::vector<int> dirty;
        std::array<WireCache, 4> wire_cache;
        std::size_t wire_next = 0;  // the entry a new text replaces
        std::size_t wire_hit = 0;   // the entry the last lookup found
        std::uint64_t wire_serial = 0;
        std::array<SinkWire, 4> sink_wire;
        std::size_t sink_wire_next = 0;
        std::function<void(std::function<void()>)> defer;
        std::function<void()> round_end;  // after every round of output_ready calls
        bool notice_deferred = false;
        int round_lines = 0;  // typed lines handled since their output last went to the transports
    } output;

    // scheduler.cpp
    struct Loop {
        std::multimap<long, Timer> timers;
        unsigned long long timer_seq = 0;
        bool manual_clock = false;
        long manual_ms = 1000000;
        long clock_offset_ms = 0;
        long tick_due = 0;
        // The event being delivered, so that dfsthn acts once for it.
        int event_chan = -1;
        bool event_handled = false;
        std::vector<int> watched;  // channels whose status events may be due
        std::vector<int> cycling;  // channels with a cycle routine waiting
        std::vector<int> prompts;  // channels whose prompt is due
    } loop;

    // routing.cpp
    struct Routing {
        int line_depth = 0;
        std::vector<int> backlogs;
    } routing;

    // class_rules.cpp.  A class record read is kept for a few seconds.
    struct KeptClass {
        class_rec rec{};
        bool found = false;
        long read_ms = 0;
    };
    std::unordered_map<std::string, KeptClass> classes;

    // engine_life.cpp
    struct Life {
        HostSettings settings;
        SessionDialogues dialogues;
        ClientLayer clients{};
        bool running = false;
        int last_date = -1;
        int last_hour = -1;
        std::filesystem::path previous_cwd;  // the caller's, back at stop
        int seconds_to_trim = seconds_between_trims;
    } life;

    // refusal_log.cpp: refusals of one address and kind since it was last logged.
    struct Refusals {
        long since_ms = 0;       // when the interval began
        unsigned long more = 0;  // refusals after the one logged
        std::string line;        // the latest of them
    };
    std::map<std::pair<std::string, std::string>, Refusals> refusals;

    // usage_statistics.cpp: what the API's sv2 and sv3 point to.
    struct Statistics {
        sysvar2 sv2{};
        sysvar3 sv3{};
    } statistics;

    // forms.cpp: the form being prepared, the started ones by channel.
    struct Forms {
        Forms();
        ~Forms();  // where a form is complete
        Forms(const Forms &) = delete;
        Forms &operator=(const Forms &) = delete;
        std::unique_ptr<forms::Form> preparing;
        std::map<int, std::unique_ptr<forms::Form>> open;
        forms::Form *ending = nullptr;  // the form whose done routine runs
        void reset();
    } forms;

    // As a new process has it.  Only while the engine is stopped.
    void reset();
};

// The one object, inline and without a local static's guard: channel_at
// reaches it several times for every delivered copy.
extern EngineState engine_state_object;
inline EngineState &engine_state()
{
    return engine_state_object;
}

// Null for a number out of range.  Inline: a chat line looks up every
// recipient's channel several times, in the module's calls and in ours.
inline Channel *channel_at(int chan)
{
    std::vector<Channel> &channels = engine_state().table.channels;
    if (chan < 0 || chan >= static_cast<int>(channels.size())) return nullptr;
    return &channels[static_cast<std::size_t>(chan)];
}
int number_of(const Channel &c);
// Appends c to a pass's list unless its flag says it is on it already; true
// if it was added.
inline bool list_once(bool &listed, std::vector<int> &list, const Channel &c)
{
    if (listed) return false;
    listed = true;
    list.push_back(number_of(c));
    return true;
}
// The channels a connection holds, in no particular order.
const std::vector<int> &channels_in_use();
// A copy of them in channel order, for walks that may hang channels up.
std::vector<int> channels_in_order();

void build_channel_table(int count);
// The lowest free channel, now in use; -1 when all are.
int take_free_channel();
// The channel is free again, its state as new.
void release_channel(int chan);
void drop_channel_table();
// Frees everything modules took through alcmem and alczer: only once no
// module code can run any more (the modules are unloaded).
void free_module_memory();

// Makes chan the current user (usrnum, usrptr, usaptr, clingo).
void set_current(int chan);

// ---- output (output_queue.cpp)
// Host text as the channel's queue holds it: its ANSI sequences only for a
// user who has ANSI on.  Line ends stay the host's ("\r", "\n" or "\r\n");
// the terminal session makes them the wire's.
std::string for_terminal(const Channel &c, std::string_view text);
// Queues bytes as they are; what does not fit is dropped from the end.
// Returns the bytes queued.
std::size_t enqueue(int chan, std::string_view bytes);
// Queues bytes another user or the host sends the channel's user unasked
// (all of them, or none when they do not fit): true when queued.
// `serial`: the wire cache's name for the bytes (0: none), so that a sink
// encodes them once for all its readers of one form.
bool enqueue_notice(int chan, std::string_view bytes, std::uint64_t serial = 0);
void clear_output(Channel &c);
// The queue was emptied (read or thrown away): counts a drain and wakes the
// loop when an event waits for it.
void output_drained(Channel &c);
// HOST.MCV, opened at start-up.
void set_host_texts(msg_block *blk);
msg_block *host_texts();
// Tells the transports of channels with new output (outermost call only).
void flush_dirty();
// Output was queued for c: its transport is told when the outermost call ends.
void mark_dirty(Channel &c);
// A typed line is being handled (round_has_room).
void count_round_line();

// Counts calls into the engine so the transports are told of new output
// once, when the outermost call returns.
class EntryGuard {
public:
    EntryGuard();
    ~EntryGuard();
    EntryGuard(const EntryGuard &) = delete;
    EntryGuard &operator=(const EntryGuard &) = delete;
};

// ---- the screen pause (pager.cpp)
// Up to max bytes the transport may have now: the pause's own bytes first,
// then queued output up to the end of the page.
std::string pager_take(Channel &c, int chan, std::size_t max);
// Bytes pager_take would hand out now.
std::size_t pager_ready(const Channel &c);
// A line the user typed on chan: true when it was the answer to a pause
// (continue or stop) and goes nowhere else; either way the page starts afresh.
bool pager_line(int chan, const std::string &line);
// The account's page length or the channel's flags may have changed (rstrxf).
void pager_settings_changed(Channel &c);

// The session dialogues engine_start was given (lifecycle.cpp).
const SessionDialogues &dialogues();

// ---- the loop (loop.cpp; the queue of posted work is server/common/loop_post)
using main_loop::wake;
void loop_reset();
void start_tick();
void run_timer_at(long due_ms, std::function<void()> fn);
// Delivers one status event for chan now (the loop calls it).
void deliver_status(int chan, int code);
// The prompt of every channel that got the empty injection.
void show_due_prompts();
// c's prompt is shown once the current call is done.
void mark_prompt(Channel &c);
// Something c's status events wait for may have happened (an event queued,
// its output queue emptied, a deadline reached): the next pass looks.
void watch_status(Channel &c);
// The channel's lines held by the rate limit are handled as it allows.
void watch_backlog(Channel &c);
// Forgets the loop's lists (a new channel table).
void loop_lists_reset();

// ---- modules (modules.cpp)
void modules_reset();
void register_top_level();
void load_modules(const std::vector<std::string> &names);
void unload_modules();
const std::vector<int (*)(void)> &global_hooks();
// Calls fn(m) for every registered module except module 0, in order.
void for_each_module(const std::function<void(module_rec &)> &fn);

// ---- lines (routing.cpp)
void route_current_line(int chan);
bool process_backlogs();  // true when a line was handled
long next_backlog_ms();

// ---- lifecycle (lifecycle.cpp)
void continue_logon(int chan);
void relog(int chan);
void close_channel(int chan, bool transport_gone);
void hang_up_after_flush(int chan);
void one_second_tick();
// The daily cleanup when the recorded date of the last one is before today
// (at start and when the date changes); daily_cleanup(days) does it now,
// `days` days after the last.
void cleanup_when_due();
void daily_cleanup(int days);

// ---- the class's limits (class_rules.cpp)
// A call begins: its time counts from now, with the day's time so far.
void class_rules_logon(Channel &c);
// Every second of a logged-on channel: its time, the charge per minute, the
// warnings and the end of the call at a limit.
void class_rules_second(int chan, long now_ms);
// The day's time of every call on line starts again at 0.
void class_rules_midnight();
// At logon: the move to the next class the user was not told of yet, or that
// his days in his class have run out.
void tell_class_notice(int chan);
// Stores the channel's language as the account's choice when it is not the
// one stored (a failure is logged).
void remember_language(const Channel &c);
// The daily deletion of one account: its sessions hung up, every module's
// deletion routine, then the account; false (logged) when it stays.
bool delete_with_records(const std::string &id);

// ---- statistics (statistics.cpp)
void statistics_start();
void statistics_stop();
void statistics_count_logon();
void statistics_second(int active_channels);
void statistics_recount_accounts();
void statistics_save();

}  // namespace karven::host::engine
