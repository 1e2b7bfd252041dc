// The lists as data: who is on line, the recent callers, the members of the
// user's chat channel, the chat monitor and a page of the account list, each
// an array of records with named fields, by the same visibility rules as
// the terminal lists.  And presence: a packet to every client when a user on
// line comes, goes, turns busy or changes his chat channel.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "agent/cs_handlers.h"
#include "core/accounts.h"
#include "core/options.h"
#include "core/packets.h"
#include "core/recent_callers.h"
#include "core/selection_scopes.h"
#include "core/startup.h"
#include "module_api/host.h"
#include "user/user_common.h"

namespace {

constexpr uint16_t flag_busy = 0x0001;
constexpr uint16_t flag_invisible = 0x0002;
constexpr uint16_t flag_client = 0x0004;
constexpr uint16_t flag_suspended = 0x0008;
constexpr uint16_t flag_tagged = 0x0010;
constexpr uint16_t flag_protected = 0x0020;
constexpr size_t where_size = MODDSC;
constexpr size_t stamp_size = 9;  // "MM/DD/YY", "HH:MM:SS"

#pragma pack(push, 1)
struct who_entry {
    char id[UIDSIZ];
    char where[where_size];
    uint16_t flags;
    int16_t channel;
};
struct caller_entry {
    char id[UIDSIZ];
    char logon[stamp_size];
    char logoff[stamp_size];
};
struct account_entry {
    char id[UIDSIZ];
    char class_name[KEYSIZ];
    char last_call[stamp_size];
    uint16_t flags;
    int32_t credits;
};
// A presence packet's data.
struct presence_entry {
    char event[8];
    char id[UIDSIZ];
    uint16_t flags;
    int16_t channel;
};
#pragma pack(pop)

const fda_entry who_fda[] = {
    {CS_FDA_CHAR, UIDSIZ + where_size, 0, 0}, {CS_FDA_INT16, 2, offsetof(who_entry, flags), 0}, {CS_FDA_END, 0, 0, 0}};
const cs_field who_fields[] = {
    {.name = "id", .kind = CS_FIELD_TEXT, .offset = offsetof(who_entry, id), .size = UIDSIZ - 1},
    {.name = "where", .kind = CS_FIELD_TEXT, .offset = offsetof(who_entry, where), .size = where_size - 1},
    {.name = "busy", .kind = CS_FIELD_FLAG, .offset = offsetof(who_entry, flags), .size = 2, .mask = flag_busy},
    {.name = "invisible",
     .kind = CS_FIELD_FLAG,
     .offset = offsetof(who_entry, flags),
     .size = 2,
     .mask = flag_invisible},
    {.name = "client", .kind = CS_FIELD_FLAG, .offset = offsetof(who_entry, flags), .size = 2, .mask = flag_client},
    {.name = "channel",
     .kind = CS_FIELD_INT,
     .offset = offsetof(who_entry, channel),
     .size = 2,
     .min = 0,
     .max = 65535},
    {}};

const fda_entry caller_fda[] = {{CS_FDA_CHAR, sizeof(caller_entry), 0, 0}, {CS_FDA_END, 0, 0, 0}};
const cs_field caller_fields[] = {
    {.name = "id", .kind = CS_FIELD_TEXT, .offset = offsetof(caller_entry, id), .size = UIDSIZ - 1},
    {.name = "logon", .kind = CS_FIELD_TEXT, .offset = offsetof(caller_entry, logon), .size = stamp_size - 1},
    {.name = "logoff", .kind = CS_FIELD_TEXT, .offset = offsetof(caller_entry, logoff), .size = stamp_size - 1},
    {}};

const fda_entry account_fda[] = {{CS_FDA_CHAR, UIDSIZ + KEYSIZ + stamp_size, 0, 0},
                                 {CS_FDA_INT16, 1, offsetof(account_entry, flags), 0},
                                 {CS_FDA_INT32, 1, offsetof(account_entry, credits), 0},
                                 {CS_FDA_END, 0, 0, 0}};
const cs_field account_fields[] = {
    {.name = "id", .kind = CS_FIELD_TEXT, .offset = offsetof(account_entry, id), .size = UIDSIZ - 1},
    {.name = "class", .kind = CS_FIELD_TEXT, .offset = offsetof(account_entry, class_name), .size = KEYSIZ},
    {.name = "last_call", .kind = CS_FIELD_DATE, .offset = offsetof(account_entry, last_call), .size = stamp_size},
    {.name = "suspended",
     .kind = CS_FIELD_FLAG,
     .offset = offsetof(account_entry, flags),
     .size = 2,
     .mask = flag_suspended},
    {.name = "tagged", .kind = CS_FIELD_FLAG, .offset = offsetof(account_entry, flags), .size = 2, .mask = flag_tagged},
    {.name = "protected",
     .kind = CS_FIELD_FLAG,
     .offset = offsetof(account_entry, flags),
     .size = 2,
     .mask = flag_protected},
    {.name = "invisible",
     .kind = CS_FIELD_FLAG,
     .offset = offsetof(account_entry, flags),
     .size = 2,
     .mask = flag_invisible},
    {.name = "credits", .kind = CS_FIELD_INT, .offset = offsetof(account_entry, credits), .size = 4},
    {}};

const fda_entry presence_fda[] = {{CS_FDA_CHAR, sizeof presence_entry::event + UIDSIZ, 0, 0},
                                  {CS_FDA_INT16, 2, offsetof(presence_entry, flags), 0},
                                  {CS_FDA_END, 0, 0, 0}};
const cs_field presence_fields[] = {
    {.name = "event", .kind = CS_FIELD_TEXT, .offset = offsetof(presence_entry, event), .size = 7},
    {.name = "id", .kind = CS_FIELD_TEXT, .offset = offsetof(presence_entry, id), .size = UIDSIZ - 1},
    {.name = "busy", .kind = CS_FIELD_FLAG, .offset = offsetof(presence_entry, flags), .size = 2, .mask = flag_busy},
    {.name = "invisible",
     .kind = CS_FIELD_FLAG,
     .offset = offsetof(presence_entry, flags),
     .size = 2,
     .mask = flag_invisible},
    {.name = "channel",
     .kind = CS_FIELD_INT,
     .offset = offsetof(presence_entry, channel),
     .size = 2,
     .min = 0,
     .max = 65535},
    {}};

// An account list page holds at most this many accounts.
constexpr unsigned account_page = 50;

bool on_line_user(const channel_rec *chan)
{
    const uint32_t state = chan->channel_state;
    return (state == CHS_CLASS2 && count_class2) || (state >= CHS_LOGON && state <= CHS_ACTIVE);
}

bool sees_invisible(int viewer)
{
    if (viewer == usrnum) return hasmkey(opt::key_see_invisible) != 0;
    return uhskey(uacoff(viewer)->user_id, getMsgBlk(opt::key_see_invisible)) != 0;
}

who_entry who_of(int c)
{
    const channel_rec *chan = usroff(c);
    who_entry e{};
    stzcpy(e.id, uacoff(c)->user_id, sizeof e.id);
    stzcpy(e.where, karven::user::module_name_of(chan), sizeof e.where);
    e.flags = static_cast<uint16_t>(((chan->channel_flags & CHF_BUSY) ? flag_busy : 0) |
                                    ((chan->channel_flags & CHF_INVISIBLE) ? flag_invisible : 0) |
                                    ((chan->channel_flags & CHF_GRAPHICAL) ? flag_client : 0));
    e.channel = sessions[c].chat_channel;
    return e;
}

template <typename Entry>
int answer_list(const std::vector<Entry> &list, const fda_entry *fda)
{
    return rsp2list(nullptr, static_cast<unsigned>(list.size()), sizeof(Entry), list.data(), fda);
}

// The who-list reply: every channel, in order, whose user `keep` lets through.
template <typename Keep>
int answer_who(Keep keep)
{
    std::vector<who_entry> list;
    for (int c = 0; c < nterms; ++c)
        if (keep(c, usroff(c))) list.push_back(who_of(c));
    return answer_list(list, who_fda);
}

// ---- presence ----------------------------------------------------------------------------

// What the viewers last heard of each channel's user.  Kept only while a
// viewer is on line: with nobody to tell, a typed line costs the walk
// nothing, and the first viewer to come starts from what is true then.
struct Seen {
    bool present = false;
    char id[UIDSIZ] = {};
    bool busy = false, invisible = false;
    int16_t channel = 0;
};
std::vector<Seen> g_seen;
// The graphical clients that are told: each joins when his logon is through
// (after the others heard what came before him) and leaves when his channel
// is no longer an active client's.
std::vector<int> g_viewers;
bool g_presence_armed = false;

bool same_seen(const Seen &a, const Seen &b)
{
    return a.present == b.present && a.busy == b.busy && a.invisible == b.invisible && a.channel == b.channel &&
           (!a.present || std::strncmp(a.id, b.id, UIDSIZ) == 0);
}

Seen seen_now(int c)
{
    Seen s;
    const channel_rec *chan = usroff(c);
    // A user is there for the others once his logon is through.
    if (chan->channel_state != CHS_ACTIVE || (chan->channel_flags & CHF_SKIP)) return s;
    s.present = true;
    stzcpy(s.id, uacoff(c)->user_id, UIDSIZ);
    s.busy = (chan->channel_flags & CHF_BUSY) != 0;
    s.invisible = (chan->channel_flags & CHF_INVISIBLE) != 0;
    s.channel = sessions[c].chat_channel;
    return s;
}

void tell(int viewer, const char *event, const Seen &s)
{
    char header[CS_HEADER_SIZE] = {};
    char text[CS_HEADER_SIZE];
    std::snprintf(text, sizeof text, "sau=%s;:who", uacoff(viewer)->user_id);
    if (!cnvd2s(text, header)) return;
    presence_entry e{};
    stzcpy(e.event, event, sizeof e.event);
    stzcpy(e.id, s.id, sizeof e.id);
    e.flags = static_cast<uint16_t>((s.busy ? flag_busy : 0) | (s.invisible ? flag_invisible : 0));
    e.channel = s.channel;
    senddpkrec(viewer, agent_name, 3, header, &e, presence_fda);
}

// What viewer may know of s: nothing of an invisible user unless he may see them.
bool visible_to(const Seen &s, bool sees)
{
    return s.present && (!s.invisible || sees);
}

bool is_viewer(int v)
{
    const channel_rec *chan = usroff(v);
    return chan != nullptr && chan->channel_state == CHS_ACTIVE && (chan->channel_flags & CHF_GRAPHICAL);
}

// Whether anybody is there to be told; drops the viewers who left.  With
// none left, what was heard is forgotten.
bool viewers_on_line()
{
    std::erase_if(g_viewers, [](int v) { return !is_viewer(v); });
    if (g_viewers.empty()) g_seen.clear();
    return !g_viewers.empty();
}

void tell_viewers(int c, const Seen &before, const Seen &after)
{
    for (int v : g_viewers) {
        if (v == c) continue;
        const bool sees = sees_invisible(v);
        const bool was = visible_to(before, sees), is = visible_to(after, sees);
        const bool same_user = was && is && sameas(before.id, after.id);
        if (was && !same_user) tell(v, "off", before);
        if (is && !same_user) tell(v, "on", after);
        if (same_user && (before.busy != after.busy || before.channel != after.channel ||
                          (sees && before.invisible != after.invisible)))
            tell(v, "change", after);
    }
}

// Tells the viewers what changed on channel c since they last heard.
void check_channel(int c)
{
    if (c < 0 || static_cast<size_t>(c) >= g_seen.size()) return;
    const Seen now = seen_now(c);
    Seen &before = g_seen[static_cast<size_t>(c)];
    if (same_seen(now, before)) return;
    const Seen old = before;
    before = now;
    tell_viewers(c, old, now);
}

void check_every_channel()
{
    for (int c = 0; c < nterms; ++c) check_channel(c);
}

void presence_kick();

// Changes made where no request or typed line reaches (logons, hang-ups,
// the host's own prompts) are caught within a second.
void arm_presence_timer()
{
    if (g_presence_armed) return;
    g_presence_armed = true;
    rtkick(1, presence_kick);
}

void presence_kick()
{
    g_presence_armed = false;
    if (!viewers_on_line()) return;
    check_every_channel();
    arm_presence_timer();
}

}  // namespace

void check_presence()
{
    if (!viewers_on_line()) return;
    // A line or request changes its own user, or the one it acted on (a
    // sysop's unbusy points the other-user globals at him); the rest is
    // the timer's.
    check_channel(usrnum);
    if (othusn != usrnum) check_channel(othusn);
    arm_presence_timer();
}

void presence_viewer_arrives(int viewer)
{
    std::erase(g_viewers, viewer);
    if (viewers_on_line()) {
        // The others hear what came before him, he does not.
        check_every_channel();
    } else {
        g_seen.resize(static_cast<size_t>(nterms));
        for (int c = 0; c < nterms; ++c) g_seen[static_cast<size_t>(c)] = seen_now(c);
    }
    g_viewers.push_back(viewer);
    arm_presence_timer();
}

int register_list_fields()
{
    return register_fields(who_fda, who_fields) && register_fields(caller_fda, caller_fields) &&
           register_fields(account_fda, account_fields) && register_fields(presence_fda, presence_fields);
}

int cs_who_list()
{
    if (!hasmkey(opt::key_online)) return rejectreq();
    const bool sees = hasmkey(opt::key_see_invisible) != 0;
    return answer_who([sees](int, const channel_rec *chan) {
        return on_line_user(chan) && (!(chan->channel_flags & CHF_INVISIBLE) || sees);
    });
}

int cs_recent_list()
{
    if (!hasmkey(opt::key_recent)) return rejectreq();
    std::vector<caller_entry> list;
    for (int i = 0; i < recent_capacity && recent_callers[i].caller_userid[0] != '\0'; ++i) {
        const recent_caller &r = recent_callers[i];
        caller_entry e{};
        stzcpy(e.id, r.caller_userid, sizeof e.id);
        stzcpy(e.logon, nctime(r.logon_time), sizeof e.logon);
        stzcpy(e.logoff, nctime(r.logoff_time), sizeof e.logoff);
        list.push_back(e);
    }
    return answer_list(list, caller_fda);
}

int cs_member_list()
{
    const bool sees = hasmkey(opt::key_see_invisible) != 0;
    const int16_t mine = sessions[usrnum].chat_channel;
    // On channel 0 the user is on no chat channel: nobody is listed.
    return answer_who([sees, mine](int c, const channel_rec *chan) {
        return mine != 0 && chan->channel_state == CHS_ACTIVE && sessions[c].chat_channel == mine &&
               (!(chan->channel_flags & CHF_INVISIBLE) || sees);
    });
}

int cs_monitor_list()
{
    if (!hasmkey(opt::key_chat_monitor)) return rejectreq();
    return answer_who([](int, const channel_rec *chan) { return chan->channel_state == CHS_ACTIVE; });
}

int cs_account_list(const char *arguments)
{
    if (!hasmkey(opt::key_lookup)) return rejectreq();
    // "PREFIX" or "PREFIX<01>AFTER": the accounts whose id starts with the
    // prefix, from the first after AFTER on.
    const char sep[] = {CS_FIELD_SEPARATOR, '\0'};
    char prefix[UIDSIZ], after[UIDSIZ];
    stzcpy(prefix, itemidxd(arguments ? arguments : "", 0, sep), sizeof prefix);
    stzcpy(after, itemidxd(arguments ? arguments : "", 1, sep), sizeof after);
    std::vector<account_entry> list;
    {
        FileScope accounts(accbb);
        account_rec acct{};
        bool found = after[0] != '\0' ? dfaAcqLock(&acct, after, 0, DFA_GREATER, 0) != 0
                                      : dfaAcqLock(&acct, prefix, 0, DFA_GTE, 0) != 0;
        while (found && list.size() < account_page && sameto(prefix, acct.user_id)) {
            account_entry e{};
            stzcpy(e.id, acct.user_id, sizeof e.id);
            std::memcpy(e.class_name, acct.class_name, sizeof e.class_name);
            if (acct.last_use_date != 0) stzcpy(e.last_call, ncdate(acct.last_use_date), sizeof e.last_call);
            e.flags = static_cast<uint16_t>(((acct.account_flags & ACF_SUSPENDED) ? flag_suspended : 0) |
                                            ((acct.account_flags & ACF_TAGGED) ? flag_tagged : 0) |
                                            ((acct.account_flags & ACF_PROTECTED) ? flag_protected : 0) |
                                            ((acct.account_flags & ACF_INVISIBLE) ? flag_invisible : 0));
            e.credits = acct.credits;
            list.push_back(e);
            found = dfaAcqNPLock(&acct, 0, DFA_NEXT, 0) != 0;
        }
    }
    return answer_list(list, account_fda);
}
