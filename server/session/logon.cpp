// The logon dialogue: User-ID, Password (masked), the check on the password
// pool, refusals with a growing delay, the take-over of a session left on
// line, and the sign-up of new users; and the limits on callers who have not
// logged on yet (a time for the whole dialogue, connections per address).
#include <cctype>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "module_api/services.h"
#include "server/accounts/account_service.h"
#include "server/accounts/password_pool.h"
#include "server/common/common.h"
#include "server/common/host_messages.h"
#include "server/engine/refusal_log.h"
#include "server/session/session.h"
#include "server/session/session_state.h"
#include "server/text/text.h"

namespace karven::host {

namespace session {

namespace {

// Refused pairs a connection may make before the line is hung up.
constexpr int refusals_per_connection = 3;
// Failures older than this no longer slow anybody down.
constexpr std::time_t failure_memory = 15 * 60;
constexpr int max_delay_seconds = 60;

// ---- delays ---------------------------------------------------------------------

using Delayed = SessionState::Delayed;

// The caller a delayed call or a password check was for is still there:
// the channel is attached and has not had a new caller since.
bool same_caller(int chan, std::uint64_t generation)
{
    return state(chan).generation == generation && !peer_of(chan).empty();
}

// Every delayed call has an engine kick of its own at its time; a kick runs
// whatever is due by then, so a call never runs early, whichever kick comes.
// Calls for a channel that has had a new caller since are dropped.
void fire_delayed()
{
    const long now = monotonic_ms();
    std::vector<Delayed> due;
    // Every user on line may have a call waiting (his logon's time-out), and
    // every kick walks them all: the walk drops those of a line that has had
    // a new caller since by the number alone; whether the caller is still
    // there is asked of the calls that are due.
    for (auto it = session_state().delayed.begin(); it != session_state().delayed.end();) {
        if (state(it->chan).generation != it->generation) {
            it = session_state().delayed.erase(it);
        } else if (it->due_ms <= now) {
            due.push_back(std::move(*it));
            it = session_state().delayed.erase(it);
        } else {
            ++it;
        }
    }
    for (auto &d : due)
        if (same_caller(d.chan, d.generation)) d.fn();
}

// ---- back-off -------------------------------------------------------------------
//
// Failures count per address and per account, across connections: a caller
// who hangs up after each guess gains nothing.  Each check waits until both
// the address and the account have waited out their back-off.

using Failures = SessionState::Failures;

// The caller's address without the port: all his connections count together.
std::string address_of(int chan)
{
    std::string peer = peer_of(chan);
    auto colon = peer.rfind(':');
    if (colon != std::string::npos && colon > 0) peer.erase(colon);
    return peer;
}

// Failures are about the accounts of one data folder: a host started on
// another folder (a test's fresh one) starts with a clean slate.
void forget_other_folders()
{
    if (session_state().failures_dir == data_dir()) return;
    session_state().failures_dir = data_dir();
    session_state().failures_by_address.clear();
    session_state().failures_by_account.clear();
}

Failures recent(std::map<std::string, Failures> &map, const std::string &key)
{
    auto it = map.find(key);
    if (it == map.end()) return {};
    std::time_t now = clock_now();
    if (now - it->second.last > failure_memory || now < it->second.last - failure_memory) {
        map.erase(it);
        return {};
    }
    return it->second;
}

int backoff_seconds(int failures)
{
    if (failures <= 0) return 0;
    int delay = 2;
    for (int i = 1; i < failures && delay < max_delay_seconds; ++i) delay *= 2;
    return std::min(delay, max_delay_seconds);
}

int seconds_until_allowed(std::map<std::string, Failures> &map, const std::string &key)
{
    Failures f = recent(map, key);
    if (f.count == 0) return 0;
    std::time_t until = f.last + backoff_seconds(f.count);
    std::time_t now = clock_now();
    return until > now ? static_cast<int>(until - now) : 0;
}

// Seconds until the next check of the account from this caller may run.
int attempt_wait(int chan, const std::string &id)
{
    return std::max(seconds_until_allowed(session_state().failures_by_account, lower_ascii(id)),
                    seconds_until_allowed(session_state().failures_by_address, address_of(chan)));
}

// `known`: the id names an account.  One that does not may be a password
// typed at the wrong prompt, so the log has only its length.
int record_failure(int chan, const std::string &id, bool known)
{
    std::time_t now = clock_now();
    Failures a = recent(session_state().failures_by_address, address_of(chan));
    Failures u = recent(session_state().failures_by_account, lower_ascii(id));
    session_state().failures_by_address[address_of(chan)] = {a.count + 1, now};
    session_state().failures_by_account[lower_ascii(id)] = {u.count + 1, now};
    const std::string who = known ? "user id \"" + log_text(id) + "\""
                                  : "an unknown user id of " + std::to_string(id.size()) + " characters";
    gprintf("logon refused: %s from %s (%d recent failures from this address, %d for this user id)\n", who.c_str(),
            log_text(address_of(chan)).c_str(), a.count + 1, u.count + 1);
    return backoff_seconds(std::max(a.count, u.count) + 1);
}

// The owner got in: his account is no longer under attack.  The address
// keeps its record, or one valid account would wipe a guesser's slate.
void clear_failures(const std::string &id)
{
    session_state().failures_by_account.erase(lower_ascii(id));
}

// ---- one check at a time per account and per address -----------------------------
//
// However many connections try an account (or come from one address), its
// checks run one after the other, each after the back-off the one before
// earned: 32 parallel connections get no more guesses than one.

using Attempt = SessionState::Attempt;

void start_free_attempts()
{
    std::vector<Attempt> starting;
    for (auto it = session_state().attempts.begin(); it != session_state().attempts.end();) {
        if (!same_caller(it->chan, it->generation)) {
            it = session_state().attempts.erase(it);
        } else if (session_state().accounts_checking.count(it->account) ||
                   session_state().addresses_checking.count(it->address)) {
            ++it;
        } else {
            session_state().accounts_checking.insert(it->account);
            session_state().addresses_checking.insert(it->address);
            starting.push_back(std::move(*it));
            it = session_state().attempts.erase(it);
        }
    }
    for (Attempt &a : starting) a.start();
}

void queue_attempt(Attempt attempt)
{
    session_state().attempts.push_back(std::move(attempt));
    start_free_attempts();
}

void release_attempt(const std::string &account, const std::string &address)
{
    session_state().accounts_checking.erase(account);
    session_state().addresses_checking.erase(address);
    start_free_attempts();
}

// ---- the dialogue ---------------------------------------------------------------

bool signup_enabled()
{
    return engine_settings().new_user_signup;
}

// `longest`: the most characters the line editor takes.  A new password may
// be one longer than allowed, so that a too long one is seen and refused
// rather than silently cut to a valid length.
void echo_secret(int chan, int longest = PSWSIZ - 1)
{
    as_current_user(chan, [longest] { echsec('*', longest); });
}

void echo_normal(int chan)
{
    as_current_user(chan, [] { echon(); });
}

void ask_user_id(int chan)
{
    ChannelSession &s = state(chan);
    s.step = Step::user_id;
    s.user_id.clear();
    s.new_password.clear();
    echo_normal(chan);
    say(chan, hostmsg::userid_prompt);
}

std::string trimmed(const std::string &line)
{
    auto b = line.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    auto e = line.find_last_not_of(' ');
    return line.substr(b, e - b + 1);
}

void wipe(std::string &s)
{
    std::fill(s.begin(), s.end(), '\0');
    s.clear();
}

// The argon2 check of a user id that has no account still runs against this
// hash, so a wrong id and a wrong password take the same time.  Made on the
// pool, by the first check that needs it.
const std::string &decoy_hash()
{
    static const std::string hash = hash_password("decoy password");
    return hash;
}

// Ends a graphical client's logon attempt with its outcome (once).
bool client_outcome(int chan, ClientLogon outcome)
{
    ChannelSession &s = state(chan);
    if (!s.client) return false;
    auto done = std::move(s.client_done);
    s.client_done = nullptr;
    if (outcome != ClientLogon::done) s.step = Step::user_id;
    if (outcome == ClientLogon::done && s.client_terminal) s.client = false;
    if (done) done(outcome);
    return true;
}

// The class's limits refuse the call (told, and asked again); true when so.
bool refused_by_class(int chan, const account_rec &account)
{
    const std::string why = logon_refusal(chan, account);
    if (why.empty()) return false;
    gprintf("logon refused: %s from %s by the limits of the class\n", log_text(account.user_id).c_str(),
            log_text(address_of(chan)).c_str());
    send_text(chan, why);
    if (!client_outcome(chan, ClientLogon::class_limit)) ask_user_id(chan);
    return true;
}

// takes_over: the class's limits were tested before the other session ended.
void finish_logon(int chan, const account_rec &account, bool takes_over = false)
{
    if (!takes_over && refused_by_class(chan, account)) return;
    session_logged_on(chan);
    clear_failures(account.user_id);
    gprintf("logon: %s from %s on channel %d\n", log_text(account.user_id).c_str(), log_text(address_of(chan)).c_str(),
            chan);
    apply_account_charset(chan, account.user_id);
    client_outcome(chan, ClientLogon::done);
    say(chan, hostmsg::logon_welcome, account.user_id);
    complete_logon(chan, account, takes_over);
}

void refuse(int chan, const std::string &id, bool known)
{
    ChannelSession &s = state(chan);
    int delay = record_failure(chan, id, known);
    say(chan, hostmsg::logon_refused);
    if (++s.refused >= refusals_per_connection) {
        say(chan, hostmsg::too_many_attempts);
        client_outcome(chan, ClientLogon::refused);
        hang_up(chan);
        return;
    }
    if (client_outcome(chan, ClientLogon::refused)) return;
    s.step = Step::refused;
    after_seconds(chan, delay, [chan] { ask_user_id(chan); });
}

void take_over(int chan);

void refuse_suspended(int chan, const account_rec &account)
{
    gprintf("logon refused: %s from %s is suspended\n", log_text(account.user_id).c_str(),
            log_text(address_of(chan)).c_str());
    say(chan, hostmsg::account_suspended);
    if (client_outcome(chan, ClientLogon::suspended)) return;
    ask_user_id(chan);
}

void checked(int chan, const std::string &id, bool ok, bool known)
{
    if (!ok) {
        refuse(chan, id, known);
        return;
    }
    account_rec account{};
    if (!load_account(id, account)) {  // deleted while we checked
        refuse(chan, id, false);
        return;
    }
    if (account.account_flags & ACF_SUSPENDED) {
        refuse_suspended(chan, account);
        return;
    }
    ChannelSession &s = state(chan);
    if (s.client && s.client_terminal) {
        // Right, but the caller may still ask for no session at all (a
        // command, a subsystem, no channel): nothing happens to a session
        // of the account on line until session_client_open.
        clear_failures(account.user_id);
        s.user_id = account.user_id;
        s.step = Step::checked;
        auto done = std::move(s.client_done);
        s.client_done = nullptr;
        if (done) done(ClientLogon::done);
        return;
    }
    if (onsys(account.user_id)) {
        // Only the rightful owner gets this far: he may take his session over.
        if (s.client) {
            s.user_id = account.user_id;
            // A session that only waits for its cut client to come back
            // is this client's own, come back by password.
            if (s.client_take_over || channel_awaiting_client(othusn))
                take_over(chan);
            else
                client_outcome(chan, ClientLogon::on_line);
            return;
        }
        s.step = Step::take_over;
        s.user_id = account.user_id;
        say(chan, hostmsg::take_over_prompt, account.user_id);
        return;
    }
    finish_logon(chan, account);
}

// The other session of the account is told and dropped; this one logs on.
void take_over(int chan)
{
    account_rec account{};
    if (!load_account(state(chan).user_id, account)) {  // deleted meanwhile
        if (client_outcome(chan, ClientLogon::refused)) return;
        ask_user_id(chan);
        return;
    }
    const bool taking = onsys(account.user_id) != 0;
    if (taking) {
        // A call the class refuses must leave the session on line alone.
        if (refused_by_class(chan, account)) return;
        const int other = othusn;
        say(other, hostmsg::taken_over);
        gprintf("logon: %s from %s takes over the session on channel %d\n", log_text(account.user_id).c_str(),
                log_text(address_of(chan)).c_str(), other);
        // The modules' hang-up sees that the user is not leaving.
        usroff(other)->channel_flags |= CHF_TAKEN_OVER;
        hang_up(other);
    }
    finish_logon(chan, account, taking);
}

// Nothing is known of the password, so it is no failed attempt: the caller
// tries again.  The log names no id (it may be a password typed at the
// wrong prompt).
void check_unanswered(int chan)
{
    gprintf("logon from %s: the password check gave no answer; asked to try again\n",
            log_text(address_of(chan)).c_str());
    say(chan, hostmsg::password_check_unanswered);
    if (client_outcome(chan, ClientLogon::busy)) return;
    ask_user_id(chan);
}

// Holding the account's and the address's turn: waits out their back-off,
// then checks on the pool against the hash stored now.
void run_check(int chan, std::uint64_t generation, const std::string &id, std::shared_ptr<std::string> password,
               bool told_to_wait = false)
{
    const std::string account = lower_ascii(id), address = address_of(chan);
    const int wait = attempt_wait(chan, id);
    if (wait > 0) {
        // Seconds without a word after Enter look like a hung line.
        if (!told_to_wait) say(chan, hostmsg::logon_wait);
        release_attempt(account, address);
        after_seconds(chan, wait, [chan, generation, id, password] {
            queue_attempt({chan, generation, lower_ascii(id), address_of(chan),
                           [chan, generation, id, password] { run_check(chan, generation, id, password, true); }});
        });
        return;
    }
    const std::optional<std::string> hash = password_hash(id);
    auto answer = [chan, generation, id, account, address, known = hash.has_value()](PasswordCheck outcome) {
        // The failure is recorded before the next attempt may start.
        if (same_caller(chan, generation)) {
            if (outcome == PasswordCheck::unanswered)
                check_unanswered(chan);
            else
                checked(chan, id, outcome == PasswordCheck::matched && known, known);
        }
        release_attempt(account, address);
    };
    password_pool_check(hash ? *hash : decoy_hash(), *password, std::move(answer));
    wipe(*password);
}

void check_password(int chan, std::string typed)
{
    ChannelSession &s = state(chan);
    s.step = Step::checking;
    const std::string id = s.user_id;
    const std::uint64_t generation = s.generation;
    auto password = std::make_shared<std::string>(std::move(typed));
    // A change of this account's password still being hashed decides what
    // is right: wait for it (the loop goes on meanwhile).
    when_password_settled(id, [chan, generation, id, password] {
        if (!same_caller(chan, generation)) return;
        queue_attempt({chan, generation, lower_ascii(id), address_of(chan),
                       [chan, generation, id, password] { run_check(chan, generation, id, password); }});
    });
}

bool valid_new_id(const std::string &id)
{
    if (id.empty() || id.size() >= UIDSIZ) return false;
    if (!std::isalnum(static_cast<unsigned char>(id.front()))) return false;
    for (unsigned char c : id)
        if (!std::isalnum(c) && c != ' ') return false;
    return true;
}

// What went wrong goes to the log; the caller, who is nobody yet, learns
// only that it did not work (the reason may name the server's folders).
void signup_failed(int chan, const std::string &id, const std::string &why)
{
    gprintf("sign-up of \"%s\" from %s failed: %s\n", log_text(id).c_str(), log_text(address_of(chan)).c_str(),
            log_text(why).c_str());
    say(chan, hostmsg::signup_failed);
    ask_user_id(chan);
}

void create_account(int chan, const std::string &hash)
{
    ChannelSession &s = state(chan);
    NewAccount account;
    account.id = s.user_id;
    account.password_hash = hash;
    try {
        add_account(account);
    } catch (const StartupError &e) {
        signup_failed(chan, account.id, e.what());
        return;
    }
    account_rec rec{};
    if (!load_account(account.id, rec)) {
        signup_failed(chan, account.id, "the new account cannot be read");
        return;
    }
    if (!set_account_charset(rec.user_id, s.charset))
        gprintf("sign-up of \"%s\": the character set was not stored\n", log_text(rec.user_id).c_str());
    gprintf("new user: %s from %s\n", log_text(rec.user_id).c_str(), log_text(address_of(chan)).c_str());
    say(chan, hostmsg::signup_done, rec.user_id);
    finish_logon(chan, rec);
}

// The new password is hashed on the pool; the account is made when the hash
// is back, so the loop never waits for argon2.
void sign_up(int chan)
{
    ChannelSession &s = state(chan);
    s.step = Step::checking;
    std::uint64_t generation = s.generation;
    auto hash = std::make_shared<std::string>();
    auto password = std::make_shared<std::string>(std::move(s.new_password));
    s.new_password.clear();
    const bool queued = password_pool_submit(
        PasswordWork::hash,
        [hash, password] {
            *hash = hash_password(*password);
            wipe(*password);
        },
        [chan, generation, hash] {
            if (!same_caller(chan, generation)) return;
            if (hash->empty()) {
                signup_failed(chan, state(chan).user_id, "the password could not be hashed");
                return;
            }
            create_account(chan, *hash);
        });
    if (!queued) {
        say(chan, hostmsg::password_work_busy);
        ask_user_id(chan);
    }
}

// Connections from the address still at the logon dialogue, this one too.
int connections_logging_on_from(const std::string &address)
{
    int n = 0;
    for (int c = 0; c < static_cast<int>(session_state().channels.size()); ++c)
        if (session_state().channels[c].step != Step::logged_on && !peer_of(c).empty() && address_of(c) == address) ++n;
    return n;
}

void hang_up_soon(int chan)
{
    const std::uint64_t generation = state(chan).generation;
    post([chan, generation] {
        if (same_caller(chan, generation)) hang_up(chan);
    });
}

}  // namespace

namespace {
SessionState g_state;
}  // namespace

SessionState &session_state()
{
    return g_state;
}

ChannelSession &state(int chan)
{
    if (chan < 0) chan = 0;
    if (static_cast<std::size_t>(chan) >= session_state().channels.size()) session_state().channels.resize(chan + 1);
    return session_state().channels[chan];
}

void after_seconds(int chan, int seconds, std::function<void()> fn)
{
    seconds = std::max(seconds, 1);
    session_state().delayed.push_back({monotonic_ms() + seconds * 1000L, chan, state(chan).generation, std::move(fn)});
    rtkick(seconds, fire_delayed);
}

void as_current_user(int chan, const std::function<void()> &fn)
{
    int saved_num = usrnum;
    channel_rec *saved_ptr = usrptr;
    account_rec *saved_acc = usaptr;
    usrnum = chan;
    usrptr = usroff(chan);
    usaptr = uacoff(chan);
    fn();
    usrnum = saved_num;
    usrptr = saved_ptr;
    usaptr = saved_acc;
}

}  // namespace session

using namespace session;

void session_logged_on(int chan)
{
    ChannelSession &s = state(chan);
    s.step = Step::logged_on;
    s.top = TopStep::menu;
    s.menu_shown = false;
}

namespace session {
namespace {
void begin(int chan, bool client)
{
    forget_other_folders();
    ChannelSession &s = state(chan);
    std::uint64_t generation = s.generation + 1;
    s = ChannelSession{};
    s.generation = generation;
    s.client = client;
    s.client_terminal = client && !channel_graphical(chan);
    const std::string address = address_of(chan);
    if (connections_logging_on_from(address) > engine_settings().logon_connections_per_address) {
        log_refusal("logon connections", address,
                    "connection from " + log_text(address) +
                        " refused: " + std::to_string(engine_settings().logon_connections_per_address) +
                        " connections from it are logging on");
        s.step = Step::refused;
        say(chan, hostmsg::too_many_from_address);
        hang_up_soon(chan);
        return;
    }
    // Typing does not extend it: a caller who never logs on frees the line.
    after_seconds(chan, engine_settings().logon_timeout_seconds, [chan] {
        if (state(chan).step == Step::logged_on) return;
        gprintf("logon timed out: %s on channel %d\n", log_text(address_of(chan)).c_str(), chan);
        say(chan, hostmsg::logon_timed_out);
        hang_up(chan);
    });
    say(chan, hostmsg::greeting);
    if (signup_enabled() && !client) say(chan, hostmsg::signup_hint);
    ask_user_id(chan);
}
}  // namespace
}  // namespace session

void session_begin(int chan)
{
    begin(chan, false);
}

void session_begin_client(int chan)
{
    begin(chan, true);
}

void session_client_logon(int chan, const std::string &id, const std::string &password, bool take_over,
                          std::function<void(ClientLogon)> done)
{
    ChannelSession &s = state(chan);
    if (s.step != Step::user_id) {
        done(s.step == Step::logged_on ? ClientLogon::on_line : ClientLogon::busy);
        return;
    }
    const std::string trimmed_id = trimmed(id);
    if (trimmed_id.empty() || sameas(trimmed_id.c_str(), "new")) {
        done(ClientLogon::signup_not_here);
        return;
    }
    s.user_id = trimmed_id.substr(0, UIDSIZ - 1);
    s.client_take_over = take_over;
    s.client_done = std::move(done);
    check_password(chan, password);
}

void session_client_open(int chan, std::function<void(ClientLogon)> done)
{
    ChannelSession &s = state(chan);
    if (!s.client || s.step != Step::checked) {
        done(s.step == Step::logged_on ? ClientLogon::on_line : ClientLogon::busy);
        return;
    }
    s.client_done = std::move(done);
    account_rec account{};
    if (!load_account(s.user_id, account)) {  // deleted since the check
        client_outcome(chan, ClientLogon::refused);
        return;
    }
    if (account.account_flags & ACF_SUSPENDED) {
        refuse_suspended(chan, account);
        return;
    }
    if (onsys(account.user_id) && !s.client_take_over) {
        client_outcome(chan, ClientLogon::on_line);
        return;
    }
    take_over(chan);
}

void session_line(int chan, const std::string &line)
{
    ChannelSession &s = state(chan);
    switch (s.step) {
    case Step::user_id: {
        std::string id = trimmed(line);
        if (id.empty()) {
            say(chan, hostmsg::userid_prompt);
        } else if (sameas(id.c_str(), "new") && signup_enabled()) {
            s.step = Step::new_id;
            say(chan, hostmsg::new_id_prompt);
        } else {
            s.user_id = id.substr(0, UIDSIZ - 1);
            s.step = Step::password;
            echo_secret(chan);
            say(chan, hostmsg::password_prompt);
        }
        break;
    }
    case Step::password:
        echo_normal(chan);
        check_password(chan, line);
        break;
    case Step::checking:
    case Step::refused:
    case Step::checked:
        say(chan, hostmsg::logon_wait);
        break;
    case Step::take_over: {
        const std::string answer = trimmed(line);
        if (sameas(answer.c_str(), "Y"))
            take_over(chan);
        else if (sameas(answer.c_str(), "N"))
            ask_user_id(chan);
        else
            say(chan, hostmsg::take_over_prompt, s.user_id.c_str());
        break;
    }
    case Step::new_id: {
        std::string id = trimmed(line);
        account_rec existing{};
        if (!valid_new_id(id) || sameas(id.c_str(), "new")) {
            say(chan, hostmsg::new_id_bad);
            say(chan, hostmsg::new_id_prompt);
        } else if (load_account(id, existing)) {
            say(chan, hostmsg::new_id_taken, id.c_str());
            say(chan, hostmsg::new_id_prompt);
        } else {
            s.user_id = id;
            s.step = Step::new_password;
            echo_secret(chan, PSWSIZ);
            say(chan, hostmsg::new_password_prompt);
        }
        break;
    }
    case Step::new_password:
        if (line.size() < 3 || line.size() > PSWSIZ - 1) {
            say(chan, hostmsg::new_password_bad);
            say(chan, hostmsg::new_password_prompt);
        } else {
            s.new_password = line;
            s.step = Step::new_password_again;
            say(chan, hostmsg::new_password_again);
        }
        break;
    case Step::new_password_again:
        if (line != s.new_password) {
            s.new_password.clear();
            s.step = Step::new_password;
            say(chan, hostmsg::new_password_mismatch);
            say(chan, hostmsg::new_password_prompt);
        } else if (!set_channel_charset(chan, Charset::utf8)) {
            echo_normal(chan);  // this connection has UTF-8 only: nothing to ask
            sign_up(chan);
        } else {
            echo_normal(chan);
            s.step = Step::new_charset;
            say(chan, hostmsg::charset_list);
            say(chan, hostmsg::signup_charset_prompt);
        }
        break;
    case Step::new_charset:
        if (std::optional<Charset> chosen = charset_answer(line, Charset::utf8)) {
            s.charset = *chosen;
            set_channel_charset(chan, *chosen);
            sign_up(chan);
        } else {
            say(chan, hostmsg::charset_bad);
            say(chan, hostmsg::signup_charset_prompt);
        }
        break;
    case Step::logged_on:
        break;  // the engine routes these lines itself
    }
}

}  // namespace karven::host
