// The information and list requests of ordinary users: another user, the
// user's own account, who is on his chat channel, the on-line lists, the
// recent callers, everyone's chat channel and a bare list of user ids.  The
// texts come from the same routines as those of I, AI, U, Q and RC.
#include <cstdio>
#include <cstring>
#include <string>

#include "agent/cs_common.h"
#include "agent/cs_handlers.h"
#include "core/accounts.h"
#include "core/messages.h"
#include "core/online_list.h"
#include "core/options.h"
#include "core/preferences.h"
#include "core/selection_scopes.h"
#include "core/startup.h"
#include "module_api/host.h"
#include "user/user_common.h"
#include "user/user_info.h"

using karven::agent::user_not_found;
using karven::user::call_time_text;
using karven::user::flags_text;
using karven::user::last_on_text;
using karven::user::total_time_text;

namespace {

constexpr char no_information[] = "No information";
constexpr char unlimited[] = "UNLIMITED";
constexpr char no_limit[] = "No Limit";

// Builds a text reply in rsptmp; what does not fit is cut at the end.
class Reply {
public:
    Reply() { rsptmp[0] = '\0'; }
    Reply &text(const char *t)
    {
        while (*t != '\0' && used_ + 1 < RSPSIZ) rsptmp[used_++] = *t++;
        rsptmp[used_] = '\0';
        return *this;
    }
    Reply &text(const std::string &t) { return text(t.c_str()); }
    Reply &separator() { return text(sep_); }
    Reply &field(const char *t) { return text(t).separator(); }
    Reply &field(const std::string &t) { return field(t.c_str()); }
    // Appends `t` whole, or nothing when it does not fit.
    bool whole(const char *t)
    {
        const size_t n = std::strlen(t);
        if (used_ + n + 1 > RSPSIZ) return false;
        text(t);
        return true;
    }
    size_t size() const { return used_; }
    int answer() { return rsp2read(nullptr, CS_TEXT_LENGTH, rsptmp, nullptr); }

private:
    static constexpr char sep_[] = {CS_FIELD_SEPARATOR, '\0'};
    size_t used_ = 0;
};

// The handle and last-on text of `id` from his preference record.
struct PrefTexts {
    std::string handle;
    std::string last_on;
    bool found = false;
    explicit PrefTexts(const char *id)
    {
        FileScope file(preference_file);
        if (read_user_prefs(id)) {
            found = true;
            handle = prefs.handle;
            last_on = last_on_text(prefs.last_date, prefs.last_time);
        }
    }
};

// A class name field may fill all its bytes.
std::string class_text(const char (&field)[KEYSIZ])
{
    char name[KEYSIZ + 1];
    b2ccpy(name, field, sizeof name);
    return name;
}

bool listed_as_user(uint32_t state)
{
    return (state == CHS_CLASS2 && count_class2) || (state >= CHS_LOGON && state <= CHS_ACTIVE);
}

// The lists stop growing once the reply passes this many characters.
constexpr size_t list_reply_limit = 16000;

}  // namespace

int cs_disp_othuser(const char *id)
{
    Reply r;
    if (id != nullptr && std::strlen(id) < UIDSIZ && onsys(id)) {
        PrefTexts p(othuap->user_id);
        if (!p.found) p.last_on = last_on_text(static_cast<unsigned>(today()), static_cast<unsigned>(now()));
        char chan_text[32];
        std::snprintf(chan_text, sizeof chan_text, "%X [%d]", static_cast<unsigned>(channel[othusn]), othusn);
        const char sex[] = {othuap->sex, '\0'};
        r.field(othuap->user_id).field(p.handle).field(ncdate(othuap->created_date)).field(p.last_on);
        r.field(class_text(othuap->class_name)).field(total_time_text(othuap)).field(sex).field(call_time_text(othusp));
        r.field(karven::user::module_name_of(othusp)).field(l2as(static_cast<long>(othusp->connection_rate)));
        r.field(chan_text).text(flags_text(othusp->channel_flags));
        return r.answer();
    }
    account_rec acct;
    if (id == nullptr || std::strlen(id) >= UIDSIZ || !read_account(id, acct)) return r.text(user_not_found).answer();
    PrefTexts p(acct.user_id);
    if (!p.found) p.last_on = no_information;
    const char sex[] = {acct.sex, '\0'};
    r.field(acct.user_id)
        .field(p.handle)
        .field(ncdate(acct.created_date))
        .field(p.last_on)
        .field(class_text(acct.class_name));
    r.field(total_time_text(&acct)).text(sex);
    return r.answer();
}

int cs_credinfo()
{
    const class_rec *cls = fndcls(usaptr->class_name);
    auto minutes_limit = [](int limit) {
        return limit == -1 ? std::string(unlimited) : std::to_string(limit) + " minutes";
    };
    Reply r;
    r.field(usaptr->user_id).field(ncdate(usaptr->created_date)).field(ncdate(usaptr->last_use_date));
    r.field(class_text(usaptr->class_name));
    // A class missing from the class file limits nothing we know of.
    r.field(cls != nullptr ? minutes_limit(cls->first_minute_limit) : std::string());
    r.field(cls != nullptr ? minutes_limit(cls->second_minute_limit) : std::string());
    r.field(cls != nullptr && cls->day_limit == -1 ? std::string(unlimited)
                                                   : std::to_string(usaptr->days_left) + " days");
    r.field(total_time_text(usaptr)).field(call_time_text(usrptr)).field(l2as(usaptr->credits));
    const long credits = usaptr->credits;
    // Nothing charged per minute: the hours and minutes are empty, as no
    // figure would be true (the terminal says the time is not limited).
    if (credits >= 0 && mmucrr == 0) {
        r.separator();
    } else if (credits >= 0) {
        const long total = credits / mmucrr;
        const long hours = total / 60;
        r.text(l2as(hours)).separator().text(l2as(total - hours * 60));
    }
    const int flagged = cls != nullptr && (cls->class_flags & CLF_FLAG10) ? 1 : 0;
    if (!flagged || credits != 0) {
        if (cls != nullptr && cls->credit_limit == -1)
            r.separator().text(no_limit);
        else if (cls != nullptr && cls->credit_limit > 0)
            r.separator().text(l2as(cls->credit_limit));
        r.separator().text(std::to_string(flagged));
    }
    // The balance's two parts close every reply, so a client finds them
    // however much came before.
    long paid = 0, free_credits = 0;
    crdbal(&paid, &free_credits);
    r.separator().text(l2as(paid)).separator().text(l2as(free_credits));
    return r.answer();
}

int cs_GetUsersOnChannel()
{
    const int16_t mine = sessions[usrnum].chat_channel;
    prfmsg(msg::chat_members_heading, static_cast<int>(mine));
    for (int c = 0; c < nterms; ++c) {
        const channel_rec *chan = usroff(c);
        if (chan->channel_state != CHS_ACTIVE || (chan->channel_flags & CHF_INVISIBLE)) continue;
        if (sessions[c].chat_channel == mine) prfmsg(msg::chat_member, uacoff(c)->user_id);
    }
    return r2rprf(nullptr);
}

int cs_userlist(int kind)
{
    // The same key as the terminal list the request shows.
    if (!hasmkey(kind == 0 ? opt::key_online : opt::key_quick_user)) return rejectreq();
    const bool sees_invisible = hasmkey(opt::key_see_invisible) != 0;
    if (kind == 0)
        prfmsg(msg::online_heading, nctime(now()), ncdate(today()));
    else
        prfmsg(msg::quick_heading);
    Reply r;
    for (int c = 0; c < nterms; ++c) {
        if (kind == 0)
            format_online_entry(c, sees_invisible);
        else
            karven::user::format_quick_entry(c, sees_invisible);
        *prfptr = '\0';
        const bool fits = r.whole(stp4cs(prfbuf));
        clrprf();
        if (!fits || r.size() > list_reply_limit) break;
    }
    return r.answer();
}

int cs_recent_disp()
{
    if (!hasmkey(opt::key_recent)) return rejectreq();
    karven::user::format_recent_callers();
    return r2rprf(nullptr);
}

int cs_display_chan()
{
    if (!hasmkey(opt::key_chat_monitor)) return rejectreq();
    prfmsg(msg::chat_monitor_heading);
    for (int c = 0; c < nterms; ++c) {
        if (usroff(c)->channel_state != CHS_ACTIVE) continue;
        prfmsg(msg::chat_monitor_line, uacoff(c)->user_id, static_cast<int>(sessions[c].chat_channel));
    }
    return r2rprf(nullptr);
}

int cs_userlistshort()
{
    const bool sees_invisible = hasmkey(opt::key_see_invisible) != 0;
    Reply r;
    for (int c = 0; c < nterms && r.size() <= list_reply_limit; ++c) {
        const channel_rec *chan = usroff(c);
        if (!listed_as_user(chan->channel_state)) continue;
        char id[UIDSIZ];
        stzcpy(id, (chan->channel_flags & CHF_INVISIBLE) && !sees_invisible ? "" : uacoff(c)->user_id, sizeof id);
        r.field(id);
    }
    return r.answer();
}
