// The logon dialogue: User-ID, Password (masked), the check off the main
// loop, refusals with a growing delay, and the sign-up of new users.
#include <cctype>
#include <ctime>
#include <map>
#include <vector>

#include "host/services.h"
#include "server/accounts/accounts.h"
#include "server/common/common.h"
#include "server/common/host_messages.h"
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

std::vector<ChannelSession> g_states;

// ---- delays ---------------------------------------------------------------------

struct Delayed {
    long due_ms;  // on the engine's monotonic clock
    int chan;
    std::uint64_t generation;
    std::function<void()> fn;
};
std::vector<Delayed> g_delayed;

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
    for (auto it = g_delayed.begin(); it != g_delayed.end();) {
        if (!same_caller(it->chan, it->generation)) {
            it = g_delayed.erase(it);
        } else if (it->due_ms <= now) {
            due.push_back(std::move(*it));
            it = g_delayed.erase(it);
        } else {
            ++it;
        }
    }
    for (auto &d : due)
        if (same_caller(d.chan, d.generation)) d.fn();
}

// ---- back-off -------------------------------------------------------------------

struct Failures {
    int count = 0;
    std::time_t last = 0;
};
std::map<std::string, Failures> g_by_address, g_by_account;
std::filesystem::path g_failures_dir;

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
    if (g_failures_dir == data_dir()) return;
    g_failures_dir = data_dir();
    g_by_address.clear();
    g_by_account.clear();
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

// Seconds until the account may be tried again after its recent failures.
int account_wait(const std::string &id)
{
    Failures f = recent(g_by_account, lower_ascii(id));
    if (f.count == 0) return 0;
    std::time_t until = f.last + backoff_seconds(f.count);
    std::time_t now = clock_now();
    return until > now ? static_cast<int>(until - now) : 0;
}

int record_failure(int chan, const std::string &id)
{
    std::time_t now = clock_now();
    Failures a = recent(g_by_address, address_of(chan));
    Failures u = recent(g_by_account, lower_ascii(id));
    g_by_address[address_of(chan)] = {a.count + 1, now};
    g_by_account[lower_ascii(id)] = {u.count + 1, now};
    gprintf("logon refused: user id \"%s\" from %s (%d recent failures from this address, %d for this user id)\n",
            id.c_str(), address_of(chan).c_str(), a.count + 1, u.count + 1);
    return backoff_seconds(std::max(a.count, u.count) + 1);
}

// The owner got in: his account is no longer under attack.  The address
// keeps its record, or one valid account would wipe a guesser's slate.
void clear_failures(const std::string &id)
{
    g_by_account.erase(lower_ascii(id));
}

// ---- the dialogue ---------------------------------------------------------------

bool signup_enabled()
{
    return engine_settings().new_user_signup;
}

void echo_secret(int chan)
{
    as_current_user(chan, [] { echsec('*', PSWSIZ - 1); });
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

// The argon2 check of a user id that has no account still runs against this
// hash, so a wrong id and a wrong password take the same time.
const std::string &decoy_hash()
{
    static const std::string hash = hash_password("decoy password");
    return hash;
}

void finish_logon(int chan, const account_rec &account)
{
    session_logged_on(chan);
    clear_failures(account.user_id);
    gprintf("logon: %s from %s on channel %d\n", account.user_id, address_of(chan).c_str(), chan);
    say(chan, hostmsg::logon_welcome, account.user_id);
    complete_logon(chan, account);
}

void refuse(int chan, const std::string &id)
{
    ChannelSession &s = state(chan);
    int delay = record_failure(chan, id);
    say(chan, hostmsg::logon_refused);
    if (++s.refused >= refusals_per_connection) {
        say(chan, hostmsg::too_many_attempts);
        hang_up(chan);
        return;
    }
    s.step = Step::refused;
    after_seconds(chan, delay, [chan] { ask_user_id(chan); });
}

void checked(int chan, const std::string &id, bool ok)
{
    if (!ok) {
        refuse(chan, id);
        return;
    }
    account_rec account{};
    if (!load_account(id, account)) {  // deleted while we checked
        refuse(chan, id);
        return;
    }
    if (account.account_flags & ACF_SUSPENDED) {
        gprintf("logon refused: %s from %s is suspended\n", account.user_id, address_of(chan).c_str());
        say(chan, hostmsg::account_suspended);
        ask_user_id(chan);
        return;
    }
    if (onsys(account.user_id)) {
        say(chan, hostmsg::already_on_line, account.user_id);
        ask_user_id(chan);
        return;
    }
    finish_logon(chan, account);
}

void check_password(int chan, std::string password)
{
    ChannelSession &s = state(chan);
    s.step = Step::checking;
    std::string id = s.user_id;
    std::uint64_t generation = s.generation;
    std::optional<std::string> hash = password_hash(id);
    auto result = std::make_shared<bool>(false);
    auto verify = [hash, password = std::move(password), result] {
        *result = verify_password(hash ? *hash : decoy_hash(), password) && hash.has_value();
    };
    auto answer = [chan, id, generation, result] {
        if (!same_caller(chan, generation)) return;  // the caller left meanwhile
        checked(chan, id, *result);
    };
    int wait = account_wait(id);
    if (wait == 0) {
        run_on_worker(std::move(verify), std::move(answer));
        return;
    }
    // Recent failures on this account slow every attempt at it, from
    // wherever it comes.
    after_seconds(chan, wait, [verify, answer] { run_on_worker(verify, answer); });
}

bool valid_new_id(const std::string &id)
{
    if (id.empty() || id.size() >= UIDSIZ) return false;
    if (!std::isalnum(static_cast<unsigned char>(id.front()))) return false;
    for (unsigned char c : id)
        if (!std::isalnum(c) && c != ' ') return false;
    return true;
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
        say(chan, hostmsg::signup_failed, e.what());
        ask_user_id(chan);
        return;
    }
    account_rec rec{};
    if (!load_account(account.id, rec)) {
        say(chan, hostmsg::signup_failed, "the new account cannot be read");
        ask_user_id(chan);
        return;
    }
    gprintf("new user: %s from %s\n", rec.user_id, address_of(chan).c_str());
    say(chan, hostmsg::signup_done, rec.user_id);
    finish_logon(chan, rec);
}

// The new password is hashed on a worker; the account is made when the hash
// is back, so the loop never waits for argon2.
void sign_up(int chan)
{
    ChannelSession &s = state(chan);
    s.step = Step::checking;
    std::uint64_t generation = s.generation;
    auto hash = std::make_shared<std::string>();
    std::string password = std::move(s.new_password);
    s.new_password.clear();
    run_on_worker([hash, password] { *hash = hash_password(password); },
                  [chan, generation, hash] {
                      if (!same_caller(chan, generation)) return;
                      if (hash->empty()) {
                          say(chan, hostmsg::signup_failed, "the password could not be stored");
                          ask_user_id(chan);
                          return;
                      }
                      create_account(chan, *hash);
                  });
}

}  // namespace

ChannelSession &state(int chan)
{
    if (chan < 0) chan = 0;
    if (static_cast<std::size_t>(chan) >= g_states.size()) g_states.resize(chan + 1);
    return g_states[chan];
}

void after_seconds(int chan, int seconds, std::function<void()> fn)
{
    seconds = std::max(seconds, 1);
    g_delayed.push_back({monotonic_ms() + seconds * 1000L, chan, state(chan).generation, std::move(fn)});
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

void session_begin(int chan)
{
    forget_other_folders();
    ChannelSession &s = state(chan);
    std::uint64_t generation = s.generation + 1;
    s = ChannelSession{};
    s.generation = generation;
    say(chan, hostmsg::greeting);
    if (signup_enabled()) say(chan, hostmsg::signup_hint);
    ask_user_id(chan);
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
        say(chan, hostmsg::logon_wait);
        break;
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
            echo_secret(chan);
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
        } else {
            echo_normal(chan);
            sign_up(chan);
        }
        break;
    case Step::logged_on:
        break;  // the engine routes these lines itself
    }
}

}  // namespace karven::host
