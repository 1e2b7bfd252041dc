// The engine: the channel table, output queues, status events, timers, the
// module loader and the routing of typed lines.  Everything here runs on the
// one main-loop thread; other threads reach it only through post().
//
// Two sides plug into it:
//   * a Transport per connection (telnet in server/transports/, scripted channels in
//     the test host) carries bytes;
//   * the session dialogues (server/session/): the logon prompts before a user
//     is known, and the host's own top-level menu.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "module_api/records.h"
#include "server/common/loop_post.h"
#include "server/common/settings.h"
#include "server/text/charset.h"

namespace karven::host {

enum class EchoMode { on, off, secret };

// A transport whose channel's notices (see send_notice) are made ready for
// its wire as they are delivered, outside the channel's queue and its room:
// the engine keeps them, encoded, until the transport draws them
// (sink_notices).  The engine asks the sink for a text's bytes once for all
// the readers of one form, and keeps each reader's form and bound itself:
// a delivered copy then touches nothing of the transport.
class NoticeSink {
public:
    // Readers whose forms are equal get the same bytes for the same text.
    virtual unsigned notice_form() const = 0;
    // Appends `text` (host line ends) to `wire` as this reader's wire has it.
    virtual void encode_notice(std::string_view text, std::string &wire) const = 0;
    // Bytes of notices that may wait for the reader: a notice that would
    // pass it is refused whole (a reader who does not read is not given more).
    virtual std::size_t notice_backlog() const = 0;

protected:
    ~NoticeSink() = default;
};

// One connection behind a channel.
class Transport {
public:
    virtual ~Transport() = default;
    // The engine queued output for the channel (take it with take_output())
    // or delivered notices to notice_sink() since the last call.
    virtual void output_ready() = 0;
    // Null: notices wait in the channel's queue, and take_output hands them
    // out first.
    virtual NoticeSink *notice_sink() { return nullptr; }
    // How typed characters are echoed; `mask` and `max_len` apply to secret
    // mode (max_len 0 = the host's line limit).
    virtual void set_echo(EchoMode mode, char mask, int max_len) = 0;
    virtual void discard_partial_input() = 0;
    // The engine has hung the channel up (its hang-up routines already ran):
    // flush what can be flushed and close.
    virtual void close() = 0;
    virtual std::string peer() const = 0;  // "address:port" for logs
    // A graphical client: logged on, it carries the graphical flag, the
    // client connect and disconnect hooks run in place of the modules' logon
    // and hang-up routines, and it gets no prompts.
    virtual bool graphical() const { return false; }
    // A graphical client whose socket was cut: its session waits for it to
    // come back.  A logon of the same account takes such a session over
    // without asking.
    virtual bool awaiting_client() const { return false; }
    // The transport brings the User-ID and password itself (client_logon):
    // its channel starts without prompts.  A terminal one (SSH) gets the
    // host's texts and prompts once logged on.
    virtual bool gives_credentials() const { return graphical(); }
    // The character set of the terminal from now on.  False when this
    // transport speaks UTF-8 only (SSH, the web terminal): nothing changes.
    virtual bool set_charset(Charset) { return false; }
    // On: hand every key as it comes (keys_received), escape sequences
    // included, with no echo and no line editing; off: lines again.  A
    // transport that cannot (a client that only sends lines) keeps lines,
    // and a full-screen form takes each line as typed keys and an Enter.
    virtual void set_raw_keys(bool on) { (void)on; }
};

// The session dialogues: the logon prompts before a user is known and the
// host's own top-level menu.  They stand above the engine (server/session/,
// session_dialogues()); whoever starts the engine hands them over, and the
// engine calls them for its channels.
// How a graphical client's logon ended (client_logon).
enum class ClientLogon { done, refused, suspended, on_line, busy, signup_not_here, class_limit };

struct SessionDialogues {
    void (*begin)(int chan);  // a new channel: greet, ask User-ID
    // A new graphical client's channel: the logon limits without prompts.
    void (*begin_client)(int chan);
    // A graphical client's logon (client_logon below).
    void (*client_logon)(int chan, const std::string &id, const std::string &password, bool take_over,
                         std::function<void(ClientLogon)> done);
    // A terminal client's logon once its transport opened the session
    // (client_open_session below).
    void (*client_open)(int chan, std::function<void(ClientLogon)> done);
    void (*line)(int chan, const std::string &line);  // a line before logon is complete
    void (*top_level)(int chan);                      // a line at module 0 nobody took; in input/margv
    void (*show_prompt)(int chan);                    // show the prompt of where the user is
};

// The client/server layer of graphical clients as the engine calls it.  It
// stands above the engine (server/graphical/, client_layer()); whoever
// starts the engine hands it over with the dialogues.
struct ClientLayer {
    // A graphical client logged on: the connect hooks, then its announcements.
    void (*connected)(int chan);
    // It left: the disconnect hooks; requests it still had waiting are dropped.
    void (*disconnected)(int chan);
    // Agents, descriptor arrays and hooks forgotten (engine start and stop).
    void (*reset)();
};

// ---- life of the engine --------------------------------------------------------

// Opens the data folder (settings, host.db, languages, host texts), builds the
// channel table and loads the modules.  Throws StartupError.  While the
// engine runs, data_dir() is absolute and is the working directory, so a
// module's plain file names (KARVENRC.LST) land in the data folder;
// engine_stop goes back to the caller's directory.
void engine_start(const HostSettings &settings, const SessionDialogues &dialogues, const ClientLayer &clients);
// Every user on line told that the system is going down, every channel
// hung up (their hang-up routines run), every module's
// shutdown routine, the statistics stored, every file closed, the modules
// unloaded.
void engine_stop();
bool engine_running();

// post() and set_poster() are in server/common/loop_post.h.  The loop itself
// is driven by its owner: the server's io_context, or the test host.
// Work due now: posted functions, status events, cycleme passes, timers whose
// time has come on the host's monotonic clock.  Returns when nothing is left
// (with a poster: after a bounded burst, waking the owner for the rest).
// Status events reach the module that owns the channel (its module number;
// during the logon steps the module whose step waits) and then the host's
// dfsthn, once per event; 240 and 3 wait until the channel's output queue is
// empty.  rtkick routines run with the current-user globals as they are;
// cycleme routines with their channel as the current user.
void run_pending();
// Milliseconds until the next timer (rtkick, logon delays, the one-second
// tick) or 0 when work is due now, for the loop's single wait; -1 when
// nothing is scheduled.
long next_timer_ms();

// ---- channels seen from a transport -------------------------------------------

// A new connection: the free channel it got (at the logon prompt), or -1 when
// all lines are busy (the transport then says so and closes).
int attach_channel(std::shared_ptr<Transport> transport);
// A complete typed line (without its line end, cut at INPSIZ-1).
void line_received(int chan, std::string line);
// Keys typed on a channel in raw-key mode, as they came.
void keys_received(int chan, std::string keys);
// Switches the channel's transport into or out of raw-key mode.
void set_channel_raw_keys(int chan, bool on);
// A form on chan ended: status events held meanwhile are due again.
void form_ended(int chan);
// Takes up to max bytes of queued output; freeing room may deliver
// output-empty and pacing events.  A transport may call it from output_ready.
// A user with screen pause gets a screenful, then the host's "More" prompt,
// and nothing more until his next line answers it.
std::string take_output(int chan, std::size_t max);
// The notices delivered to a channel whose transport has a notice sink,
// ready for the wire and in order: the transport draws them and empties the
// string.  Null when the channel has no sink.  A transport whose form
// changes (set_charset) is asked for it again after the call.
std::string *sink_notices(int chan);
// Without this (the test host) a transport hears of new output when the
// outermost engine call that queued it returns.  With it, the engine hands
// `defer` a function that tells every transport with new output, once until
// it has run: the loop's owner runs it after the events already waiting, so
// lines from many callers reach a reader in one write instead of one each.
void defer_output_notices(std::function<void(std::function<void()>)> defer);
// `round_end` runs once the transports with new output have all been told
// (the round's output_ready calls): a transport that gathered its writes
// during the round makes them there, all together.  Null: nothing runs.
void end_rounds_with(std::function<void()> round_end);
// Whether a transport may hand another typed line now.  The output of the
// lines handled since the transports were last told waits in the readers'
// queues; at lines_per_round of them the transports hold further lines
// until it has gone out (handing them on a later turn).  A round of chat
// lines of about 80 bytes then fits a reader's 8 KiB queue with room to
// spare, and every reader's write carries the whole round: at 100 users on
// a channel 48 lines a round delivered 56,000 lines/s, 64 lines 71,000.
// While every reader on line is a terminal, whose session keeps his notices
// itself (32 KiB of them: two rounds of 80-byte lines, for a reader whose
// last write is still under way), a round holds lines_per_round_terminals:
// fewer writes carry the same copies, and the send system calls are most of
// the host's time.  Always true without defer_output_notices.
inline constexpr int lines_per_round = 64;
inline constexpr int lines_per_round_terminals = 192;
bool round_has_room();
// The channel's user reads his own output a page at a time (pager.cpp).
bool screen_pause_on(int chan);
// Bytes take_output would hand out now: while a screen pause holds the
// queue that is none of it (btuoba still counts the whole queue).
std::size_t queued_output(int chan);
// The connection is gone: hang-up routines run, the channel is freed.
void connection_lost(int chan);
// The size (and type) the client reported; it reaches the account's
// screen width and height now or, before logon, when the user logs on.
void set_terminal(int chan, int width, int height, const std::string &type);
// The caller did something (a client's request): the idle time-out starts again.
void channel_activity(int chan);
// An entry into the engine from a transport other than a typed line (a
// client's request): fn runs with chan as the current user, and output it
// queued reaches the transports when it returns.  Nothing runs for a channel
// that is not attached.
void run_as_entry(int chan, const std::function<void()> &fn);
// A cycleme continuation is set for the channel.
bool cycle_pending(int chan);
// The channel's terminal speaks `charset` from now on: false when its
// transport has no choice (it stays UTF-8) or the channel is not attached.
bool set_channel_charset(int chan, Charset charset);
// The channel's transport is a graphical client's.
bool channel_graphical(int chan);
bool channel_awaiting_client(int chan);

// ---- what the session dialogues use (server/session/) -------------------------

// Authenticated: load the account into the channel, set state 4 and run every
// module's logon routine (with its status 3 steps); then state 6, top level.
// takes_over: the session continues one of the same account that was just
// hung up (CHF_TAKES_OVER).
void complete_logon(int chan, const account_rec &account, bool takes_over = false);
// Why the account's class turns it away at logon (its day's time is used
// up, its credits pay for no minute), in the channel's language; "" when
// it may log on.
std::string logon_refusal(int chan, const account_rec &account);
// Puts text (host line ends "\r") in the channel's output queue as is.
void send_text(int chan, std::string_view text);
// The same as a notice: for text the user did not ask for (chat lines,
// logon notices, injected text).  A terminal shows it on a line of its own
// and draws the prompt and the half-typed line again after it; a screen
// pause does not hold it.  It goes to the transport's notice_sink(), or
// else waits in the channel's queue.  All of it or none; false when it does
// not fit.
bool send_notice(int chan, std::string_view text);
// Text of a message of the host's own message file (HOST.MCV) in the
// channel's language (the first language for -1, no channel), formatted
// with the given arguments.
std::string host_text(int chan, int msgnum, ...);
void hang_up(int chan);  // orderly: hang-up routines, then the transport closes
std::string peer_of(int chan);

// What the modules' menu hints (register_menu_hint) say to the channel's
// user, in his language: the lines the main menu shows under its own.
std::string menu_hints(int chan);

// A session-level "log off": every module's logoff routine, then hang_up.
void logoff(int chan);

// A graphical client's logon: the same limits, password check, back-off and
// log as the terminal dialogue, without its prompts (attach_channel starts
// the logon time-out and the per-address limit for a graphical transport).
// `done` is called once, on the main loop, unless the caller left first.
// With take_over, a session of the account left on line is ended as the
// dialogue's take-over does; without it the logon is refused while the
// account is on line.
// A terminal transport (one that gives credentials and is not graphical:
// SSH) authenticates before it knows whether the caller wants a session at
// all, so for it `done` only says whether the pair is right (done, refused,
// suspended): nothing logs on and no session is taken over until
// client_open_session.
void client_logon(int chan, const std::string &id, const std::string &password, bool take_over,
                  std::function<void(ClientLogon)> done);
// The terminal transport grants the caller his shell: he logs on now, taking
// over the account's session on line if client_logon asked for that (else
// on_line).  The account is read again, so one deleted or suspended since the
// check is refused.  `done` is called once, before this returns.
void client_open_session(int chan, std::function<void(ClientLogon)> done);


// ---- engine services for other host families --------------------------------------

// The settings the engine was started with.
const HostSettings &engine_settings();
// A line on the console log (the server's standard output, through spdlog).
void console_write(std::string_view line);
// The id of the user who last injected text into chan (injoth from another
// active user's call); "" when nobody did since the channel's logon.
std::string last_injector(int chan);
// The statistics blocks sv2/sv3 as kept in host.db (host_db() must be open):
// read_statistics is false (blocks zeroed) when none were stored yet.
bool read_statistics(sysvar2 &s2, sysvar3 &s3);
void write_statistics(const sysvar2 &s2, const sysvar3 &s3);

// Deletes an account now as the daily cleanup deletes one tagged for
// deletion: its users hung up, every module's deletion routine, then the
// account with its keys, hash and credits.  False (logged) when a module's
// records were not all removed or host.db refused: the account then stays,
// and, tagged, is finished by a later daily cleanup.
bool delete_account_with_records(const std::string &id);

// The engine's monotonic clock, in milliseconds (timers, delays, pacing).
long monotonic_ms();
// What only the test host drives (manual clocks, output room, the daily
// cleanup on demand) is in server/engine/test_seams.h.

}  // namespace karven::host
