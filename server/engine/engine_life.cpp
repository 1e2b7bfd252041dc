// The life of the engine and of each user's session around the modules:
// start and stop, logon with the modules' logon steps, logoff, hang-up,
// relog, the daily cleanup and the one-second tick.
//
// Logon steps.  complete_logon calls every module's logon routine in module
// order, each first with substate 0.  A routine that returns nonzero has a
// step still running (a paced list): the channel stays in state 4 until the
// module injects status 3; then the same routine is called again with the
// substate as the module left it, until it returns 0 and the next module's
// turn comes.  When every module is done the user is active (state 6) at the
// top level.
//
// Relog (status 241) ends the session as a logoff would (every logoff and
// hang-up routine, the account written back) but keeps the connection: the
// caller is at the User-ID prompt again and may log on as anyone.
#include <malloc.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>

#include "module_api/services.h"
#include "server/accounts/account_service.h"
#include "server/accounts/admin.h"
#include "server/accounts/password_pool.h"
#include "server/common/common.h"
#include "server/common/host_messages.h"
#include "server/engine/engine_state.h"
#include "server/engine/refusal_log.h"
#include "server/common/host_messages.h"
#include "server/messages/message_service.h"
#include "server/records/record_file.h"

namespace karven::host::engine {

namespace {

EngineState::Life &life()
{
    return engine_state().life;
}

bool session_gone(const Channel &c)
{
    return !c.attached || c.closing || !c.logged_on;
}

void finish_logon(int chan)
{
    Channel &c = *channel_at(chan);
    c.logon_module = 0;
    c.rec.channel_state = CHS_ACTIVE;
    c.rec.module_number = 0;
    c.rec.substate = 0;
    dialogues().show_prompt(chan);
}

// Logon routines from module `from` on; stops at the first step that waits.
void run_logon_steps(int chan, int from)
{
    Channel &c = *channel_at(chan);
    for (int m = from; m < nmods; ++m) {
        module_rec *mod = module[m];
        if (!mod || !mod->lonrou) continue;
        set_current(chan);
        c.rec.substate = 0;
        const int step_runs = mod->lonrou();
        if (session_gone(c)) return;
        if (step_runs) {
            c.logon_module = m;
            return;
        }
    }
    finish_logon(chan);
}

// The index in this start's language list of the language the account
// chose on an earlier call; `otherwise` when it never chose one.  A code the
// list no longer has (the sysop removed the language) is the first language.
uint32_t chosen_language(const char *user_id, uint32_t otherwise)
{
    const std::string code = account_language(user_id);
    if (code.empty()) return otherwise;
    const int index = language_index(code);
    return index < 0 ? 0 : static_cast<uint32_t>(index);
}

void write_back_account(const Channel &c)
{
    // Only what the host itself counts: everything else in the on-line copy
    // was written by whoever changed it, and may since have changed again.
    const RecordChange written = change_account(c.acct.user_id, [&](account_rec &stored) {
        // Only today's part of the call: a midnight on the way set the
        // stored time back to 0.
        stored.time_used += static_cast<uint32_t>(c.call_seconds - c.day_from);
        stored.last_use_date = static_cast<uint16_t>(today());
    });
    if (written == RecordChange::not_written)
        spdlog::error("{}: time used and last call not stored", log_text(c.acct.user_id));
}

bool is_graphical(const Channel &c)
{
    return c.transport && c.transport->graphical();
}

// A graphical client's logoff is its departure: the disconnect hooks of
// end_session stand for the modules' logoff routines.
void run_logoff_routines(int chan)
{
    Channel &c = *channel_at(chan);
    if (!c.logged_on || is_graphical(c)) return;
    for_each_module([&](module_rec &m) {
        if (!m.lofrou || session_gone(c)) return;
        set_current(chan);
        m.lofrou();
    });
}

// Every module's hang-up routine, the account written back, the session gone.
void end_session(int chan, bool logoff_routines)
{
    Channel &c = *channel_at(chan);
    if (!c.logged_on || c.ending) return;
    c.ending = true;
    if (logoff_routines) run_logoff_routines(chan);
    if (is_graphical(c)) {
        life().clients.disconnected(chan);
    } else {
        for_each_module([&](module_rec &m) {
            if (!m.huprou) return;
            set_current(chan);
            m.huprou();
        });
    }
    remember_language(c);
    write_back_account(c);
    session_ended(c.acct.user_id);
    spdlog::info("channel {}: {} left after {} seconds", chan, log_text(c.acct.user_id), c.call_seconds);
    c.logged_on = false;
    c.ending = false;
}

// A user hears a minute before he is hung up for not typing (half the time
// when the setting is one minute), so he can keep his line.
void check_idle(int chan, long now)
{
    Channel &c = *channel_at(chan);
    const int minutes = life().settings.idle_timeout_minutes;
    if (minutes <= 0 || !c.attached || c.closing || c.hangup_when_flushed) return;
    const long limit_ms = static_cast<long>(minutes) * 60000;
    const long warn_before_ms = minutes > 1 ? 60000 : 30000;
    const long idle_ms = now - c.last_input_ms;
    if (idle_ms < limit_ms) {
        if (idle_ms >= limit_ms - warn_before_ms && c.idle_warned_for != c.last_input_ms && c.logged_on) {
            c.idle_warned_for = c.last_input_ms;
            send_notice(chan, host_text(chan, hostmsg::idle_warning, static_cast<int>(warn_before_ms / 1000)));
        }
        return;
    }
    spdlog::info("channel {} ({}): no input for {} minute{}; hung up", chan, peer_of(chan), minutes,
                 minutes == 1 ? "" : "s");
    send_text(chan, minutes == 1 ? host_text(chan, hostmsg::idle_hangup_one)
                                 : host_text(chan, hostmsg::idle_hangup, minutes));
    hang_up_after_flush(chan);
}

// The host runs in its data folder: files a module opens by a plain name
// (KARVENRC.LST) live there.  The caller's directory comes back at stop.

void enter_data_folder()
{
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::absolute(data_dir(), ec);
    if (ec) throw StartupError(data_dir().string() + ": " + ec.message());
    set_data_dir(dir);
    life().previous_cwd = std::filesystem::current_path(ec);
    std::filesystem::current_path(dir, ec);
    if (ec) throw StartupError(dir.string() + ": cannot work in the data folder: " + ec.message());
}

void leave_data_folder()
{
    if (life().previous_cwd.empty()) return;
    std::error_code ec;
    std::filesystem::current_path(life().previous_cwd, ec);
    life().previous_cwd.clear();
}

// HOST.MCV 200/201 for a user on line; a graphical client is reached by
// packets only.
void tell_credits_posted(int chan, std::int64_t amount, bool paid)
{
    channel_rec *c = chan >= 0 && chan < nterms ? usroff(chan) : nullptr;
    if (c == nullptr || c->channel_state < CHS_LOGON || (c->channel_flags & CHF_GRAPHICAL)) return;
    const std::string text = std::to_string(amount);
    const std::string said =
        host_text(chan, paid ? hostmsg::paid_credits_posted : hostmsg::free_credits_posted, text.c_str());
    // Posted by somebody else (a sysop): a notice; his own conversion: his output.
    if (chan == usrnum)
        send_text(chan, said);
    else
        send_notice(chan, said);
}

void teardown()
{
    if (life().clients.reset) life().clients.reset();
    modules_reset();
    messages_stop();
    dfa_close_all();
    set_credit_notice(nullptr);
    set_password_event(nullptr);
    accounts_close();
    unload_modules();
    free_module_memory();
    loop_reset();
    drop_channel_table();
    set_host_texts(nullptr);
    leave_data_folder();
    life().running = false;
}

}  // namespace

const SessionDialogues &dialogues()
{
    return life().dialogues;
}

// A module's language command changes only the channel record, so the
// choice is kept when the call ends.  Nothing is written while the language
// is the one the logon gave: a stored code this start does not list stays
// stored, for the day the sysop lists that language again.
void remember_language(const Channel &c)
{
    const int now = language_of(&c.rec);
    if (static_cast<uint32_t>(now) == chosen_language(c.acct.user_id, 0)) return;
    if (!set_account_language(c.acct.user_id, language_code(now)))
        spdlog::error("{}: language {} not stored", log_text(c.acct.user_id), language_code(now));
}

void continue_logon(int chan)
{
    Channel *c = channel_at(chan);
    if (!c || session_gone(*c) || c->rec.channel_state != CHS_LOGON) return;
    const int m = c->logon_module;
    if (m <= 0 || m >= nmods || !module[m] || !module[m]->lonrou) {
        run_logon_steps(chan, m + 1);
        return;
    }
    set_current(chan);
    const int step_runs = module[m]->lonrou();
    if (session_gone(*c) || step_runs) return;
    c->logon_module = 0;
    run_logon_steps(chan, m + 1);
}

void close_channel(int chan, bool transport_gone)
{
    EntryGuard guard;
    Channel *c = channel_at(chan);
    if (!c || !c->attached || c->closing) return;
    c->closing = true;
    end_session(chan, false);
    std::shared_ptr<Transport> transport = c->transport;
    // The transport may still read what is queued while it closes.
    if (!transport_gone && transport) transport->close();
    release_channel(chan);
}

void hang_up_after_flush(int chan)
{
    Channel *c = channel_at(chan);
    if (!c || !c->attached || c->closing) return;
    c->hangup_when_flushed = true;
    c->hangup_deadline_ms = monotonic_ms() + flush_grace_ms;
    c->backlog.clear();
    watch_status(*c);
    run_timer_at(c->hangup_deadline_ms, [chan] {
        Channel *late = channel_at(chan);
        if (late && late->hangup_when_flushed) watch_status(*late);
    });
}

void relog(int chan)
{
    EntryGuard guard;
    Channel *c = channel_at(chan);
    if (!c || session_gone(*c)) return;
    end_session(chan, true);
    if (!c->attached || c->closing) return;
    // A graphical client has no terminal logon dialogue to be sent back to:
    // it logs on again over a new connection.
    if (is_graphical(*c)) {
        close_channel(chan, false);
        return;
    }
    c->rec = channel_rec{};
    c->acct = account_rec{};
    c->events.clear();
    c->pace_wanted = false;
    c->cycle = nullptr;
    c->logon_module = 0;
    c->call_seconds = 0;
    c->prompt_due = false;
    c->last_injector[0] = '\0';
    c->ansi = false;
    dialogues().begin(chan);
}

namespace {

// The date of the host clock as the cleanup records it.
std::string date_text(const std::tm &t)
{
    char out[16];
    std::strftime(out, sizeof out, "%Y-%m-%d", &t);
    return out;
}

// Days from one recorded date to the other (negative: the clock went back).
long days_between(const std::string &from, const std::string &to)
{
    std::tm a{}, b{};
    if (!strptime(from.c_str(), "%Y-%m-%d", &a) || !strptime(to.c_str(), "%Y-%m-%d", &b)) return 1;
    a.tm_hour = b.tm_hour = 12;
    return static_cast<long>(std::difftime(timegm(&b), timegm(&a)) / 86400);
}

// A burst (many callers logging on at once, a long list) leaves freed
// memory scattered through the heap, which the allocator keeps; handing
// the free pages back now and then is what lets an idle caller cost only
// what he holds.
void return_free_memory()
{
    if (--life().seconds_to_trim > 0) return;
    life().seconds_to_trim = seconds_between_trims;
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

}  // namespace

bool delete_with_records(const std::string &id)
{
    // Before anything is touched: the modules' records of the last sysop
    // would be gone with the account kept.
    if (last_master_key_holder(id)) {
        spdlog::error("account {} tagged for deletion kept: it is the last that holds the master key", log_text(id));
        return false;
    }
    for (int n : channels_in_order()) {
        Channel &c = *channel_at(n);
        if (c.attached && c.logged_on && sameas(c.acct.user_id, id.c_str())) close_channel(n, false);
    }
    // The modules' records go first and the account (one statement of
    // host.db) last: the account stays tagged until its records are
    // gone, so a crash or a failed write on the way leaves it for the
    // next day's cleanup to do again from the start, and removing what
    // is left of a user's records is safe to repeat.
    const unsigned long failures = failed_writes();
    for_each_module([&](module_rec &m) {
        if (m.dlarou) m.dlarou(id.c_str());
    });
    if (failed_writes() != failures) {
        spdlog::error("account {} tagged for deletion kept: its records were not all removed; tried again "
                      "at the next daily cleanup",
                      log_text(id));
        return false;
    }
    if (!delete_account(id)) {
        spdlog::error("account {} tagged for deletion could not be deleted", log_text(id));
        return false;
    }
    spdlog::info("account {} deleted: it was tagged for deletion", log_text(id));
    return true;
}

// The cleanup runs once per date: a restart on the same day does not run it
// again, and a server that was down over one or more midnights catches up
// at its start, counting every day it missed.  A date never recorded (a new
// data folder) starts the count from today.
void cleanup_when_due()
{
    const std::string today_text = date_text(clock_local());
    const std::string last = host_state("last_cleanup");
    if (last.empty()) {
        if (!set_host_state("last_cleanup", today_text)) spdlog::error("daily cleanup: today's date not stored");
        return;
    }
    const long days = days_between(last, today_text);
    if (days <= 0) return;
    spdlog::info("daily cleanup for {} ({} day{} since the last)", today_text, days, days == 1 ? "" : "s");
    daily_cleanup(static_cast<int>(std::min(days, 0xFFFFL)));
}

void daily_cleanup(int days)
{
    EntryGuard guard;
    for_each_module([](module_rec &m) {
        if (m.mcurou) m.mcurou();
    });
    for (const std::string &id : accounts_tagged_for_deletion()) delete_with_records(id);
    if (count_class_days(days, date_text(clock_local()))) class_rules_midnight();
    statistics_recount_accounts();
}

void one_second_tick()
{
    EntryGuard guard;
    return_free_memory();
    const std::tm t = clock_local();
    const int date = today();
    const bool new_day = life().last_date >= 0 && date != life().last_date;
    life().last_date = date;
    if (new_day) cleanup_when_due();
    if (life().last_hour >= 0 && t.tm_hour != life().last_hour) statistics_save();
    life().last_hour = t.tm_hour;
    flush_refusals();

    int active = 0;
    const long now = monotonic_ms();
    for (int n : channels_in_order()) {
        Channel &c = *channel_at(n);
        if (!c.attached || c.closing) continue;
        if (c.logged_on) {
            ++active;
            class_rules_second(n, now);
        }
        if (c.attached && !c.closing) check_idle(n, now);
    }
    statistics_second(active);
}

}  // namespace karven::host::engine

namespace karven::host {

using engine::Channel;
using engine::channel_at;

const HostSettings &engine_settings()
{
    return engine::life().settings;
}

bool engine_running()
{
    return engine::life().running;
}

void engine_start(const HostSettings &settings, const SessionDialogues &dialogues, const ClientLayer &clients)
{
    if (engine::life().running) throw StartupError("the engine is already running");
    if (!dialogues.begin || !dialogues.line || !dialogues.top_level || !dialogues.show_prompt)
        throw StartupError("the engine was started without the session dialogues");
    if (!clients.connected || !clients.disconnected || !clients.reset)
        throw StartupError("the engine was started without the graphical clients' layer");
    if (settings.channels < 1 || settings.channels > max_channels)
        throw StartupError("host.toml: channels = " + std::to_string(settings.channels) + ", expected 1 to " +
                           std::to_string(max_channels));
    if (settings.output_queue_bytes < 256)
        throw StartupError("host.toml: output_queue_bytes = " + std::to_string(settings.output_queue_bytes) +
                           ", expected 256 or more");
    engine::life().settings = settings;
    engine::life().dialogues = dialogues;
    engine::life().clients = clients;
    try {
        engine::enter_data_folder();
        accounts_open(settings.master_key, settings.new_user_class);
        sessions_clear();  // left by a server that was killed
        // Sign-up would otherwise fail for every caller, after he typed his
        // id and password twice.
        if (!class_exists(settings.new_user_class))
            throw StartupError("host.toml: new_user_class = \"" + settings.new_user_class +
                               "\" names no class (add the class or name an existing one)");
        password_pool_configure(settings.password_memory_mib, settings.password_queue, settings.password_hash_mib);
        set_password_cost(settings.password_hash_mib, settings.password_passes);
        messages_start(settings);
        engine::set_host_texts(opnmsg("HOST.MCV"));
        set_credit_notice(engine::tell_credits_posted);
        set_password_event(btuinj);
        mmucrr = settings.charge_per_minute;
        engine::build_channel_table(settings.channels);
        engine::loop_reset();
        engine::engine_state().classes.clear();  // records kept by an earlier run, perhaps of another folder
        engine::modules_reset();
        engine::register_top_level();
        engine::statistics_start();
        engine::life().running = true;
        clients.reset();
        engine::load_modules(settings.modules);
    } catch (...) {
        engine::teardown();
        throw;
    }
    const std::tm t = clock_local();
    engine::life().last_date = today();
    engine::life().last_hour = t.tm_hour;
    engine::cleanup_when_due();
    engine::start_tick();
    spdlog::info("host started: {} channels, {} modules", nterms, nmods - 1);
}

void engine_stop()
{
    if (!engine::life().running) return;
    {
        engine::EntryGuard guard;
        // Told before the line closes, so nobody takes it for a fault.
        const std::vector<int> in_order = engine::channels_in_order();
        for (int n : in_order) {
            const Channel &c = *channel_at(n);
            if (c.attached && !c.closing && c.logged_on) send_text(n, host_text(n, hostmsg::shutting_down));
        }
        for (int n : in_order) engine::close_channel(n, false);
        engine::for_each_module([](module_rec &m) {
            if (m.finrou) m.finrou();
        });
        engine::statistics_stop();
    }
    flush_refusals(true);
    engine::teardown();
    spdlog::info("host stopped");
}

void complete_logon(int chan, const account_rec &account, bool takes_over)
{
    engine::EntryGuard guard;
    Channel *c = channel_at(chan);
    if (!c || !c->attached || c->closing || c->logged_on) return;
    c->acct = account;
    // Recorded before the account is read again: a change a sysop tool makes
    // meanwhile either lands before that read or sees the session and is
    // refused (server/accounts/admin.h).
    session_started(account.user_id, chan);
    account_rec fresh{};
    const bool stored = load_account(account.user_id, fresh);
    if (stored) {
        std::memcpy(c->acct.class_name, fresh.class_name, sizeof c->acct.class_name);
        c->acct.days_left = fresh.days_left;
        c->acct.credits = fresh.credits;
        c->acct.sex = fresh.sex;
        c->acct.ansi_mode = fresh.ansi_mode;
    }
    // What the terminal reported (NAWS, 80x24 when it said nothing) is the
    // screen of this call, whatever the stored account says.
    c->acct.screen_width = static_cast<uint8_t>(std::clamp(c->width, 1, 255));
    c->acct.screen_height = static_cast<uint8_t>(std::clamp(c->height, 1, 255));
    // A language chosen before logon (at the logon prompt) stays unless the
    // account chose one on an earlier call.
    const uint32_t language = engine::chosen_language(account.user_id, c->rec.language_index);
    c->rec = channel_rec{};
    c->rec.language_index = language;
    c->rec.channel_state = CHS_LOGON;
    if (stored && holds_master_key(fresh)) c->rec.channel_flags |= CHF_SYSOP;
    if (takes_over) c->rec.channel_flags |= CHF_TAKES_OVER;
    c->logged_on = true;
    c->call_seconds = 0;
    engine::class_rules_logon(*c);
    c->logon_module = 0;
    c->last_injector[0] = '\0';
    c->ansi = account.ansi_mode == ANSI_ON;
    engine::statistics_count_logon();
    engine::tell_class_notice(chan);
    if (engine::is_graphical(*c)) {
        c->rec.channel_flags |= CHF_GRAPHICAL;
        c->rec.channel_state = CHS_ACTIVE;
        engine::life().clients.connected(chan);
        return;
    }
    engine::run_logon_steps(chan, 1);
}

void hang_up(int chan)
{
    engine::close_channel(chan, false);
}

void connection_lost(int chan)
{
    engine::close_channel(chan, true);
}

void logoff(int chan)
{
    engine::EntryGuard guard;
    Channel *c = channel_at(chan);
    if (!c || !c->attached || c->closing) return;
    engine::run_logoff_routines(chan);
    engine::close_channel(chan, false);
}

void midnight()
{
    spdlog::info("daily cleanup");
    engine::daily_cleanup(1);
}

bool delete_account_with_records(const std::string &id)
{
    engine::EntryGuard guard;
    const bool deleted = engine::delete_with_records(id);
    engine::statistics_recount_accounts();
    return deleted;
}

void recount_accounts()
{
    engine::statistics_recount_accounts();
}

void clock_was_set()
{
    const std::tm t = clock_local();
    engine::life().last_date = today();
    engine::life().last_hour = t.tm_hour;
    // The days jumped over were never lived through: the count of days goes
    // on from the date the clock shows now.
    if (engine::life().running) set_host_state("last_cleanup", engine::date_text(t));
}

}  // namespace karven::host
