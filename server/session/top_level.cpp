// The host's own top level (module 0): who is on line, change language,
// enter a module by name, log off; and the prompt of wherever a user is.
#include <cstring>
#include <string>
#include <vector>

#include "module_api/services.h"
#include "server/accounts/account_service.h"
#include "server/messages/message_service.h"
#include "server/common/host_messages.h"
#include "server/session/session.h"
#include "server/session/session_state.h"

namespace karven::host {

namespace session {

namespace {

// Only a space separates, and runs of spaces make no empty words: "  go   Chat " gives "go" and
// "Chat". A blank line gives an empty vector, which the callers read as a bare Enter.
std::vector<std::string> words_of(const char *line)
{
    std::vector<std::string> words;
    std::string word;
    for (const char *p = line; *p; ++p) {
        if (*p == ' ') {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word += *p;
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

bool is_one_of(const std::string &word, std::initializer_list<const char *> names)
{
    for (const char *n : names)
        if (sameas(word.c_str(), n)) return true;
    return false;
}

// No range check here: n must lie in 0 to nmods - 1. The loops over the table keep to that, and
// show_who and show_module_prompt test the channel's module number first.
const char *module_name(int n)
{
    return module[n]->descrp;
}

void show_who(int chan)
{
    bool sysop = usroff(chan)->channel_flags & CHF_SYSOP;
    say(chan, hostmsg::who_header);
    int listed = 0;
    for (int i = 0; i < nterms; ++i) {
        channel_rec *c = usroff(i);
        account_rec *a = uacoff(i);
        if (c->channel_state < CHS_LOGON || a->user_id[0] == '\0') continue;
        // An invisible user is listed for a sysop and for himself, nobody else. The skip comes
        // before the count, so the footer's total covers only the lines shown.
        if ((c->channel_flags & CHF_INVISIBLE) && !sysop && i != chan) continue;
        std::string where;
        if (c->channel_state == CHS_LOGON)
            where = host_text(chan, hostmsg::where_logon);
        else if (c->module_number == 0 || static_cast<int>(c->module_number) >= nmods)
            where = host_text(chan, hostmsg::where_top);
        else
            where = module_name(static_cast<int>(c->module_number));
        say(chan, hostmsg::who_line, static_cast<unsigned>(channel[i]), a->user_id, where.c_str());
        ++listed;
    }
    say(chan, hostmsg::who_footer, listed);
}

const char *language_name(int i)
{
    return (i >= 0 && i < nlingo) ? languages[i]->name : "";
}

// Asks and returns; the answer is the channel's next line, which session_top_level hands to
// choose_language because top is now TopStep::language. The numbers listed start at 1, one more
// than the index.
void ask_language(int chan)
{
    say(chan, hostmsg::language_header);
    for (int i = 0; i < nlingo; ++i)
        say(chan, hostmsg::language_line, i + 1, languages[i]->name, languages[i]->description);
    state(chan).top = TopStep::language;
    say(chan, hostmsg::language_prompt, language_name(static_cast<int>(usroff(chan)->language_index)));
}

void choose_language(int chan, const std::vector<std::string> &words)
{
    ChannelSession &s = state(chan);
    // Back to the menu before anything is checked, so a bad answer ends the question instead of
    // holding the user in it; session_top_level shows the top prompt afterwards.
    s.top = TopStep::menu;
    if (words.empty()) return;  // Enter keeps the language
    char *end = nullptr;
    long n = std::strtol(words[0].c_str(), &end, 10);
    // The whole word has to be a number in the list: "2x" stops strtol at the x, and a number too
    // big for a long comes back as the largest long, above nlingo. With three languages "3" passes
    // and becomes index 2.
    if (words.size() != 1 || *end != '\0' || n < 1 || n > nlingo) {
        say(chan, hostmsg::language_bad);
        return;
    }
    usroff(chan)->language_index = static_cast<std::uint32_t>(n - 1);
    // Stored at once, not only when the call ends: the choice survives a
    // host that is killed.
    const bool stored = set_account_language(uacoff(chan)->user_id, language_code(static_cast<int>(n - 1)));
    // If storing failed, the new language still holds for this call, as language_index is already
    // set; only the message differs.
    say(chan, stored ? hostmsg::language_set : hostmsg::language_not_stored, language_name(static_cast<int>(n - 1)));
}

void ask_charset(int chan)
{
    say(chan, hostmsg::charset_list);
    state(chan).top = TopStep::charset;
    say(chan, hostmsg::charset_prompt, charset_shown(account_charset(uacoff(chan)->user_id)));
}

void choose_charset(int chan, const std::string &line)
{
    state(chan).top = TopStep::menu;
    const std::string id = uacoff(chan)->user_id;
    const Charset now = account_charset(id);
    const std::optional<Charset> chosen = charset_answer(line, now);
    if (!chosen) {
        say(chan, hostmsg::charset_bad);
        return;
    }
    // charset_answer gives back `now` both for Enter and for the number of the current set. Only
    // the blank line ends silently; a typed number goes on and gets its confirmation.
    if (*chosen == now && line.find_first_not_of(' ') == std::string::npos) return;  // Enter keeps it
    // Changed first, so the answer already reaches the terminal in its set.
    const bool applies = set_channel_charset(chan, *chosen);
    const bool stored = set_account_charset(id, *chosen);
    if (!stored)
        say(chan, hostmsg::charset_not_stored, charset_shown(*chosen));
    else
        say(chan, applies ? hostmsg::charset_set : hostmsg::charset_fixed, charset_shown(*chosen));
}

// A module by name: the whole name or the beginning of exactly one name,
// ignoring case.  -1 none, -2 more than one.
int find_module(const std::string &name)
{
    // Module 0 is skipped, being the top level. The exact pass runs first over the whole table, or
    // "Chat" could never be chosen beside "Chat Rooms": as a beginning it fits both and would give
    // -2.
    int found = -1;
    for (int n = 1; n < nmods; ++n)
        if (sameas(name.c_str(), module_name(n))) return n;
    for (int n = 1; n < nmods; ++n) {
        if (!sameto(name.c_str(), module_name(n))) continue;
        if (found != -1) return -2;
        found = n;
    }
    return found;
}

// Returns true when the user is somewhere new (a module, or the top level
// for "main") and its prompt is shown.
bool go_to_module(int chan, const std::vector<std::string> &words)
{
    if (words.size() < 2) {
        std::string names;
        for (int n = 1; n < nmods; ++n) {
            if (!names.empty()) names += ", ";
            names += module_name(n);
        }
        say(chan, hostmsg::module_list, names.c_str());
        return false;
    }
    // Module names may hold spaces, so the remaining words are joined again with single ones: "go
    // Chat   Rooms" looks for "Chat Rooms".
    std::string name = words[1];
    for (std::size_t i = 2; i < words.size(); ++i) name += " " + words[i];
    int n = find_module(name);
    channel_rec *c = usroff(chan);
    // "/go main" leads out of any module, as x does.
    if (n == -1 && (sameas(name.c_str(), "main") || sameas(name.c_str(), module_name(0)))) {
        // Reached only when no module matched, so a module whose name begins with "main" takes
        // precedence over this word.
        c->module_number = 0;
        c->substate = 0;
        show_top_prompt(chan);
        return true;
    }
    if (n == -1) {
        say(chan, hostmsg::module_unknown, name.c_str());
        return false;
    }
    if (n == -2) {
        say(chan, hostmsg::module_ambiguous, name.c_str());
        return false;
    }
    c->module_number = static_cast<std::uint32_t>(n);
    // show_module_prompt takes substate 0 as standing outside the module's own dialogues; a value
    // left from the former module would silence the prompt.
    c->substate = 0;
    say(chan, hostmsg::module_entered, module_name(n));
    say(chan, hostmsg::module_prompt, module_name(n));
    return true;
}

void log_off(int chan)
{
    say(chan, hostmsg::goodbye, uacoff(chan)->user_id);
    logoff(chan);
}

void show_module_prompt(int chan)
{
    channel_rec *c = usroff(chan);
    // Inside one of the module's own dialogues the module prompts itself.
    if ((c->channel_flags & CHF_INMODULE) || c->substate != 0) return;
    if (static_cast<int>(c->module_number) < nmods)
        say(chan, hostmsg::module_prompt, module_name(static_cast<int>(c->module_number)));
}

}  // namespace

const char *charset_shown(Charset charset)
{
    return charset == Charset::cp437 ? "CP437" : "UTF-8";
}

std::optional<Charset> charset_answer(const std::string &line, Charset keep)
{
    const std::vector<std::string> words = words_of(line.c_str());
    if (words.empty()) return keep;
    if (words.size() != 1) return std::nullopt;
    if (words[0] == "1") return Charset::utf8;
    if (words[0] == "2") return Charset::cp437;
    return std::nullopt;
}

void apply_account_charset(int chan, const std::string &user_id)
{
    set_channel_charset(chan, account_charset(user_id));
}

// The full menu with its hints comes once, then only the short prompt; the help commands clear
// menu_shown to bring it back on the next call.
void show_top_prompt(int chan)
{
    ChannelSession &s = state(chan);
    if (!s.menu_shown) {
        s.menu_shown = true;
        say(chan, hostmsg::top_menu);
        send_text(chan, menu_hints(chan));
    }
    say(chan, hostmsg::top_prompt);
}

}  // namespace session

using namespace session;

void session_top_level(int chan)
{
    // Undoes the split into margv, since both words_of and choose_charset read the line whole from
    // input.
    rstrin();
    std::vector<std::string> words = words_of(input);
    channel_rec *c = usroff(chan);

    // A line a module left alone: "x" takes the user back to its parent,
    // the top level; "/go" answers as at the top level; anything else gets
    // the module's prompt again.
    if (c->module_number != 0) {
        if (words.size() == 1 && sameas(words[0].c_str(), "x")) {
            c->module_number = 0;
            c->substate = 0;
            show_top_prompt(chan);
        } else if (!words.empty() && sameas(words[0].c_str(), "/go")) {
            // False means he is still in the same module, so its prompt is due again; true means
            // go_to_module has shown the new one.
            if (!go_to_module(chan, words)) show_module_prompt(chan);
        } else {
            if (!words.empty()) say(chan, hostmsg::module_unknown_line, words[0].c_str());
            show_module_prompt(chan);
        }
        return;
    }

    ChannelSession &s = state(chan);
    // A pending question takes the line before any command does: "w" typed at the language prompt
    // is a bad answer, not a request for the user list.
    if (s.top == TopStep::language) {
        choose_language(chan, words);
        show_top_prompt(chan);
        return;
    }
    if (s.top == TopStep::charset) {
        choose_charset(chan, input);
        show_top_prompt(chan);
        return;
    }
    if (words.empty()) {
        show_top_prompt(chan);
        return;
    }
    const std::string &w = words[0];
    if (is_one_of(w, {"?", "h", "help", "menu"})) {
        // Nothing is sent here: control falls to the show_top_prompt at the end, which now shows
        // the menu again.
        s.menu_shown = false;
    } else if (is_one_of(w, {"w", "who"})) {
        show_who(chan);
    } else if (is_one_of(w, {"l", "lang", "language"})) {
        ask_language(chan);
        return;
    } else if (is_one_of(w, {"c", "charset"})) {
        ask_charset(chan);
        return;
    } else if (is_one_of(w, {"g", "go", "/go"})) {
        if (go_to_module(chan, words)) return;
    } else if (is_one_of(w, {"o", "off", "bye", "logoff", "quit"})) {
        log_off(chan);
        return;
    } else {
        say(chan, hostmsg::top_unknown, w.c_str());
    }
    show_top_prompt(chan);
}

void session_show_prompt(int chan)
{
    ChannelSession &s = state(chan);
    // say() is silent for a client, but show_top_prompt also calls send_text directly and marks
    // the menu as shown; this return keeps both from happening.
    if (s.client) return;
    switch (s.step) {
    case Step::user_id:
        say(chan, hostmsg::userid_prompt);
        return;
    case Step::password:
        say(chan, hostmsg::password_prompt);
        return;
    case Step::new_id:
        say(chan, hostmsg::new_id_prompt);
        return;
    case Step::new_password:
        say(chan, hostmsg::new_password_prompt);
        return;
    case Step::new_password_again:
        say(chan, hostmsg::new_password_again);
        return;
    case Step::take_over:
        say(chan, hostmsg::take_over_prompt, s.user_id.c_str());
        return;
    case Step::new_charset:
        say(chan, hostmsg::signup_charset_prompt);
        return;
    // These steps wait for something other than a typed line, so no prompt is due.
    case Step::checking:
    case Step::refused:
    case Step::checked:
        return;
    case Step::logged_on:
        break;
    }
    channel_rec *c = usroff(chan);
    if (c->channel_state != CHS_ACTIVE) return;  // the modules' logon steps still run
    if (c->module_number != 0) {
        show_module_prompt(chan);
        return;
    }
    // Asks the open question again without its list and leaves top as it is, so the next line is
    // still taken as the answer.
    if (s.top == TopStep::language)
        say(chan, hostmsg::language_prompt, language_name(static_cast<int>(c->language_index)));
    else if (s.top == TopStep::charset)
        say(chan, hostmsg::charset_prompt, charset_shown(account_charset(uacoff(chan)->user_id)));
    else
        show_top_prompt(chan);
}

}  // namespace karven::host
