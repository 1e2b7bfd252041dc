// What the logon dialogue and the top-level menu keep per channel, and the
// small helpers both use.  Internal to server/session/ (and the test host's
// reset of the host's state).
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "server/engine/engine.h"

namespace karven::host::session {

enum class Step {
    user_id,
    password,
    checking,   // the password is being checked on a worker
    refused,    // a refused pair: the delay before the next prompt runs
    take_over,  // right password, the account is on line: take it over (Y/N)?
    checked,    // a terminal client's right password: logs on when its session opens
    new_id,
    new_password,
    new_password_again,
    new_charset,  // the sign-up asks for the terminal's character set
    logged_on,    // complete_logon has run: the engine routes the lines
};

enum class TopStep { menu, language, charset };

struct ChannelSession {
    std::uint64_t generation = 0;  // a new caller on the channel: results for the old one are dropped
    Step step = Step::user_id;
    TopStep top = TopStep::menu;
    std::string user_id;
    std::string new_password;
    Charset charset = Charset::utf8;  // chosen at sign-up
    int refused = 0;                  // refused pairs on this connection
    bool menu_shown = false;
    // A graphical client: no prompts; its logon ends by calling this.
    bool client = false;
    bool client_take_over = false;
    bool client_terminal = false;  // a terminal (SSH): texts and prompts once logged on
    std::function<void(ClientLogon)> client_done;
};

// What the session tier keeps between calls, in one object
// (session_state()): each channel's dialogue, the delayed calls, the
// logon failures and the password checks waiting their turn.
struct SessionState {
    std::vector<ChannelSession> channels;  // grows with the channel table

    struct Delayed {
        long due_ms;  // on the engine's monotonic clock
        int chan;
        std::uint64_t generation;
        std::function<void()> fn;
    };
    std::vector<Delayed> delayed;

    // Failures count per address and per account, across connections.
    struct Failures {
        int count = 0;
        std::time_t last = 0;
    };
    std::map<std::string, Failures> failures_by_address, failures_by_account;
    std::filesystem::path failures_dir;  // the data folder the failures are about

    // One check at a time per account and per address.
    struct Attempt {
        int chan;
        std::uint64_t generation;
        std::string account;  // lower case
        std::string address;
        std::function<void()> start;  // runs holding both; calls release_attempt
    };
    std::deque<Attempt> attempts;
    std::set<std::string> accounts_checking, addresses_checking;

    void reset() { *this = SessionState{}; }
};

SessionState &session_state();

// The channel's state (grows with the channel table).
ChannelSession &state(int chan);

// Calls fn after `seconds` on the main loop, unless the channel got a new
// caller in between (its generation changed).
void after_seconds(int chan, int seconds, std::function<void()> fn);

// The host text in the channel's language, sent to it.  Arguments as the
// text's conversions want them (const char * for %s, int or unsigned).
template <class... Args>
void say(int chan, int msgnum, Args... args)
{
    if (state(chan).client) return;
    send_text(chan, host_text(chan, msgnum, args...));
}

// Runs fn with the channel as the host's current user (for the services that
// act on usrnum, such as echsec), restoring the previous one after.
void as_current_user(int chan, const std::function<void()> &fn);

void show_top_prompt(int chan);

// "UTF-8", "CP437": as users read it.
const char *charset_shown(Charset charset);
// The answer to the character-set prompt (a number of the charset_list
// text): `keep` for an empty line, nullopt for anything not listed.
std::optional<Charset> charset_answer(const std::string &line, Charset keep);
// The account's stored character set, put on its connection.
void apply_account_charset(int chan, const std::string &user_id);

}  // namespace karven::host::session
