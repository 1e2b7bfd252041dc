// Paging: a notice injected into another on-line user's channel, with an
// optional one-line text; a page to "Sysop" can ring the console within the
// paging hours of the day.
//
// User ids may contain blanks, so "P john smith hi there" cannot be split by
// words alone: the name is lengthened word by word while one on-line user
// still matches, and a ':' after the name settles the cases where several do.
#include <cstring>
#include <string>

#include "core/command_help.h"
#include "core/host_globals.h"
#include "core/messages.h"
#include "core/options.h"
#include "core/packets.h"
#include "core/startup.h"
#include "module_api/host.h"
#include "user/user_commands.h"
#include "user/user_common.h"

using karven::user::module_name_of;
using karven::user::PrefsRecord;
using karven::user::tell;

namespace {

constexpr const char *console_name = "Sysop";
constexpr const char *console_target = "Sysop (at main console)";
constexpr int console_bell_frequency = 500;
constexpr int console_display_attribute = 18;

bool console_open_now()
{
    const int day = daytoday();
    const int hour = (now() >> 11) & 0x1F;
    if (day < 0 || day > 6) return false;
    return paging_hours[day][0] <= hour && hour < paging_hours[day][1];
}

// The pager's answer is left in the output buffer.
bool ring_console()
{
    if (!console_open_now()) {
        prfmsg(msg::console_closed);
        return false;
    }
    belper(console_bell_frequency);
    gprintf("\x07");
    prfmsg(msg::page_sent, console_target);
    psmatm();
    shochl(usaptr->user_id, console_display_attribute, baudat(usrptr->connection_rate, 1));
    return true;
}

void page_console()
{
    ring_console();
    outprf(usrnum);
}

// A graphical client hears of a page as the agent's packet, the pager's id
// in its header, the notice prepared for a client as its data.
bool send_page_packet()
{
    *prfptr = '\0';
    stp4cs(prfbuf);
    const bool sent = send_agent_packet(othusn, spr("sau=%s;:page %s", othuap->user_id, usaptr->user_id),
                                        static_cast<unsigned>(std::strlen(prfbuf)), prfbuf);
    clrmlt();
    return sent;
}

bool names_console(const char *name)
{
    return sameas(name, console_name) || sameto((std::string(console_name) + " ").c_str(), name);
}

bool ends_with_colon(const char *word)
{
    size_t len = std::strlen(word);
    return len > 0 && word[len - 1] == ':';
}

std::string without_colon(const char *word)
{
    std::string text = word;
    if (!text.empty() && text.back() == ':') text.pop_back();
    return text;
}

void trim_right(std::string &text)
{
    while (!text.empty() && text.back() == ' ') text.pop_back();
}

char *skip_blanks(char *p)
{
    while (*p == ' ') ++p;
    return p;
}

void set_page_flag(uint8_t value, int answer)
{
    PrefsRecord rec(usaptr->user_id);
    if (!rec.found()) return;
    prefs.page_flag = value;
    if (!rec.save()) {
        prfmsg(msg::change_not_stored);
        return;
    }
    sessions[usrnum].page_flag = value;
    prfmsg(answer);
}

}  // namespace

int how_many(const char *name, int exact_first)
{
    int count = 0, last = -1;
    for (int c = 0; c < nterms; ++c) {
        point_other_at(c);
        // An exact id wins whatever the user's flags (even invisible), but a
        // free channel only holds the id of whoever used it last.
        if (exact_first && othusp->channel_state != CHS_FREE && sameas(othuap->user_id, name)) return 1;
        if (!(othusp->channel_flags & CHF_INVISIBLE) && othusp->channel_state >= CHS_LOGON &&
            sameto(name, othuap->user_id)) {
            last = c;
            ++count;
        }
    }
    if (count == 1) point_other_at(last);
    return count;
}

char *page_parse(char *name, int index, int *count)
{
    static char empty[1];
    char *text = empty;
    long colon_at = -1;
    const std::string first = margv[index];
    std::string result = first;

    *count = how_many(first.c_str(), 0);
    if (*count == 0) {
        if (ends_with_colon(first.c_str())) {
            result = without_colon(first.c_str());
            *count = how_many(result.c_str(), 1);
            if (index + 1 < margc) text = margv[index + 1];
        } else {
            result = name;
        }
    } else if (*count == 1) {
        const std::string candidate = othuap->user_id;
        for (int i = index + 1; i < margc; ++i) {
            if (ends_with_colon(margv[i])) {
                std::string longer = result + " " + without_colon(margv[i]);
                if (sameto(longer.c_str(), candidate.c_str())) {
                    result = longer;
                    text = i + 1 < margc ? margv[i + 1] : empty;
                } else {
                    text = margv[i];
                }
                break;
            }
            std::string longer = result + " " + margv[i];
            if (!sameto(longer.c_str(), candidate.c_str())) {
                text = margv[i];
                break;
            }
            result = longer;
        }
    } else {
        if (const char *colon = std::strchr(name, ':')) {
            colon_at = colon - name;
            result.assign(name, static_cast<size_t>(colon_at));
            trim_right(result);
            *count = how_many(result.c_str(), 1);
        } else {
            *count = -1;
        }
    }
    rstrin();
    // Only the raw line shows where the text after the ':' begins.
    if (colon_at >= 0) text = skip_blanks(margv[index] + colon_at + 1);
    trim_right(result);
    std::strcpy(name, result.c_str());
    return text;
}

bool page_other(const char *text)
{
    const std::string target = othuap->user_id;
    if (othusp->channel_flags & CHF_INVISIBLE) {
        if (sameas(target.c_str(), console_name)) return ring_console();
        prfmsg(msg::page_not_online, target.c_str());
        return false;
    }
    if ((othusp->channel_flags & CHF_BUSY) || sessions[othusn].page_flag) {
        prfmsg(msg::page_refused, target.c_str());
        return false;
    }
    const char *where = module_name_of(usrptr);
    if (*text == '\0') {
        prfmlt(msg::page_notice, usaptr->user_id, where);
    } else {
        prfmlt(msg::page_notice_text, usaptr->user_id, where);
        prfmlt(msg::page_text, text);
    }
    const bool delivered = (othusp->channel_flags & CHF_GRAPHICAL) ? send_page_packet() : injoth() != 0;
    if (!delivered) {
        clrmlt();
        prfmsg(msg::page_failed, target.c_str());
        return false;
    }
    prfmsg(msg::page_sent, target.c_str());
    return true;
}

int try_page(const char *text)
{
    page_other(text);
    outprf(usrnum);
    return 1;
}

bool page_by_id(const char *id, const char *text)
{
    if (usrptr->channel_flags & CHF_INVISIBLE) {
        prfmsg(msg::pager_invisible);
        return false;
    }
    if (id == nullptr || *id == '\0' || std::strlen(id) >= UIDSIZ || !onsys(id)) {
        if (id != nullptr && sameas(id, console_name)) return ring_console();
        prfmsg(msg::page_not_online, id != nullptr ? id : "");
        return false;
    }
    stzcpy(sessions[usrnum].last_paged, othuap->user_id, UIDSIZ);
    return page_other(text);
}

int page()
{
    if (usrptr->channel_flags & CHF_INVISIBLE) {
        return tell(msg::pager_invisible);
    }
    if (margc < 2 || margv[1][0] == ':') return item_help(margv[0]);

    // The page command's own "=p on" / "=p off": the whole line decides.
    rstrin();
    if (sameas(input, "=p on")) {
        set_page_flag(0, msg::pages_accepted_now);
    } else if (sameas(input, "=p off")) {
        set_page_flag(1, msg::pages_refused_now);
    } else {
        char name[INPSIZ];
        stzcpy(name, margv[1], sizeof name);
        std::string whole = name;
        trim_right(whole);
        static char empty[1];
        char *text = empty;
        int count = how_many(whole.c_str(), 1);
        if (count == 1) {
            stzcpy(name, whole.c_str(), sizeof name);
        } else {
            parsin();
            text = page_parse(name, 1, &count);
        }
        if (count == 0) {
            if (names_console(name))
                page_console();
            else
                prfmsg(msg::page_not_online, name);
        } else if (count == -1) {
            const std::string command = std::string(1, command_prefix) + "p";
            prfmsg(msg::page_ambiguous, name, command.c_str());
        } else if (count > 1) {
            prfmsg(msg::page_still_ambiguous, name);
        } else {
            stzcpy(sessions[usrnum].last_paged, othuap->user_id, UIDSIZ);
            try_page(text);
        }
    }
    outprf(usrnum);
    return 1;
}

int repager()
{
    session_state &me = sessions[usrnum];
    if (me.last_paged[0] == '\0') {
        prfmsg(msg::page_nobody_yet);
    } else if (onsys(me.last_paged)) {
        rstrin();
        try_page(margc > 1 ? margv[1] : "");
        return 1;
    } else {
        std::memset(me.last_paged, 0, sizeof me.last_paged);
        prfmsg(msg::page_target_left);
    }
    outprf(usrnum);
    return 1;
}
