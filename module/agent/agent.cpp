// The client agent: registration, the connect and announce hooks, the two
// dispatchers that check and route every request, and the two chat requests
// they answer themselves.  Every request gets exactly one answer; a request
// the agent knows but has no handler for yet is refused, never answered
// with made-up data.
#include "agent/agent.h"

#include <cstdlib>
#include <cstring>

#include "agent/cs_handlers.h"
#include "core/chat_delivery.h"
#include "core/host_globals.h"
#include "core/lifecycle.h"
#include "core/messages.h"
#include "core/options.h"
#include "core/packets.h"
#include "core/preferences.h"
#include "core/selection_scopes.h"
#include "core/startup.h"
#include "module_api/host.h"

using karven::core::chat_delivery;
using karven::core::chat_delivery_for;
using karven::core::chat_message;
using karven::core::tell_chat_move;

namespace {

enum class Match { equal, pattern, prefix };

// A row of a request table, in the order the names are tried.
struct Request {
    // Compared with the name the client sent by the rule in match; for a pattern or prefix row
    // this is not the whole name.
    const char *name;
    Match match;
    // A 0 does not mean the request is open to everyone. "sau:pwd" has 0 here, yet
    // cs_password_change tests opt::key_password itself.
    int key_option;    // 0: none, or checked by the handler
    int (*handler)();  // nullptr: not served yet, refused
};

// The client's name comes first and the table's text second. sameto wants them the other way
// round, because the table's text is the part that must begin the client's name.
bool matches(const char *name, const char *literal, Match how)
{
    switch (how) {
    case Match::equal:
        return sameas(name, literal) != 0;
    case Match::pattern:
        return samepatu(name, literal, 1) != 0;
    case Match::prefix:
        return sameto(literal, name) != 0;
    }
    return false;
}

// A key check of the tables: 0 for none (or one the handler makes).
bool key_ok(int option)
{
    // The test for 0 comes first, so hasmkey is never asked about an option that stands for no
    // key.
    return option == 0 || hasmkey(option);
}

// The gate in front of both dispatchers. It reads an option through getMsgBlk, so the caller opens
// its MessageScope first.
bool has_access()
{
    return stdchk(getMsgBlk(opt::client_key_1)) != 0;
}

// ---- read requests ------------------------------------------------------------------

// "sau:key": 1 for the agent key, 2 for the sysop key.
const fda_entry key_fda[] = {{CS_FDA_INT16, 1, 0, 0}, {CS_FDA_END, 0, 0, 0}};
// Both flags lie in the same 16-bit value and differ only in their mask, which must agree with the
// numbers read_key adds up: a value of 3 sets both, 2 sets sysop_key alone.
const cs_field key_fields[] = {{.name = "agent_key", .kind = CS_FIELD_FLAG, .offset = 0, .size = 2, .mask = 1},
                               {.name = "sysop_key", .kind = CS_FIELD_FLAG, .offset = 0, .size = 2, .mask = 2},
                               {}};
const fda_entry channel_fda[] = {{CS_FDA_INT16, 1, 0, 0}, {CS_FDA_END, 0, 0, 0}};
const cs_field channel_fields[] = {
    {.name = "channel", .kind = CS_FIELD_INT, .offset = 0, .size = 2, .min = 0, .max = 65535}, {}};

int read_key()
{
    int16_t value = 0;
    if (haskey(getMsgBlk(opt::client_key_1))) value += 1;
    if (haskey(getMsgBlk(opt::client_key_2))) value += 2;
    return rsp2read(nullptr, sizeof value, &value, key_fda);
}

int read_chat_channel()
{
    // The local copy has the two bytes that channel_fda describes, whatever the width of the
    // session's own field.
    int16_t chan = sessions[usrnum].chat_channel;
    return rsp2read(nullptr, sizeof chan, &chan, channel_fda);
}

// The request being served, for the handlers that take its target user id
// (byte 14) or its argument text.
cs_request *g_request = nullptr;
// Borrowed from the caller of cs_write_request and set only while route runs. It may be null
// during a write, and stays null during a read, so handlers test it before use.
const char *g_payload = nullptr;
unsigned g_payload_length = 0;

const char *target()
{
    // Valid only inside a handler called by route; outside it g_request is null.
    return g_request->target;
}

// "sau:gqn ": the argument list after the request's first word and one character.
const char *note_arguments()
{
    // For "sau:gqn 5 abc" skpwrd stops at the blank after the first word and the step of one gives
    // "5 abc". With nothing after the word the text is already at its NUL, and stepping on would
    // leave the string.
    char *text = skpwrd(cnvs2d(g_request));
    return *text != '\0' ? text + 1 : text;
}

// The first row that matches decides, so a pattern or prefix row must not stand above a name it
// would also match. The lambdas capture nothing, which lets them convert to the plain function
// pointer in Request; they get their arguments from the g_ variables instead.
const Request read_requests[] = {
    {"sau:key", Match::equal, 0, read_key},
    {"sau:ukeys", Match::equal, 0, cs_start_key_scan},
    {"sau:gch", Match::equal, 0, read_chat_channel},
    {"sau:gchu", Match::equal, opt::key_chat, cs_GetUsersOnChannel},
    {"sau:ai", Match::equal, opt::key_credit_info, cs_credinfo},
    {"sau:info", Match::pattern, opt::key_user_info, [] { return cs_disp_othuser(target()); }},
    {"sau:lu", Match::pattern, opt::key_lookup, [] { return cs_sysop_lookup(target()); }},
    {"sau:gkey1", Match::pattern, opt::key_lookup, [] { return cs_get_keys(target(), 0); }},
    {"sau:gkey2", Match::pattern, opt::key_lookup, [] { return cs_get_keys(target(), 1); }},
    {"sau:rpref", Match::equal, 0, cs_getpref},
    {"sau:gqn ", Match::prefix, opt::key_quick_notes, [] { return cs_getqn(note_arguments()); }},
    {"sa:ulu", Match::equal, 0, [] { return cs_userlist(0); }},
    {"sa:ulq", Match::equal, 0, [] { return cs_userlist(1); }},
    {"sa:rcl", Match::equal, 0, cs_recent_disp},
    {"sa:stat", Match::equal, 0, cs_system_stats},
    {"sa:hours", Match::equal, 0, cs_hourly_stats},
    {"sau:cda", Match::equal, 0, [] { return cs_xferamt(0); }},
    {"sau:dca", Match::equal, 0, [] { return cs_xferamt(1); }},
    {"sa:ch", Match::equal, 0, cs_display_chan},
    {"sa:sul", Match::equal, 0, cs_userlistshort},
    {"sa:who", Match::equal, 0, cs_who_list},
    {"sa:recent", Match::equal, 0, cs_recent_list},
    {"sa:members", Match::equal, opt::key_chat, cs_member_list},
    {"sa:monitor", Match::equal, 0, cs_monitor_list},
    {"sa:accounts", Match::prefix, 0, [] { return cs_account_list(note_arguments()); }},
};

// ---- write requests -------------------------------------------------------------------

// "sa:gch": the client's chat line to its chat channel, the sender included.
int write_chat_line()
{
    // An invisible user is refused with status 0 and a text, before anyone on the channel is
    // written to.
    if ((usrptr->channel_flags & CHF_INVISIBLE) && !invisible_may_chat) {
        prfmsg(msg::chat_invisible);
        return r2wprf(0);
    }
    // Channel 0 means no chat channel: the loop is skipped and the client still gets status 1.
    const int chan = sessions[usrnum].chat_channel;
    const char *text = g_payload ? g_payload : "";
    if (chan != 0) {
        for (int c = 0; c < nterms; ++c) {
            // Must come before the test below, which reads othusp, and before deliver_to_other,
            // which is given no channel number.
            point_other_at(c);
            if (othusp->channel_state != CHS_ACTIVE || sessions[c].chat_channel != chan) continue;
            // The recipient's flags decide, not the sender's, so one line may go out as a packet
            // to one member and as text to the next.
            const chat_delivery how = chat_delivery_for(othusp->channel_flags, chat_message::client_line);
            if (how == chat_delivery::nothing) continue;
            if (how == chat_delivery::packet) {
                send_chat_packet(c, usaptr->user_id, g_payload_length, text);
                continue;
            }
            prfmlt(msg::chat_line, usaptr->user_id, text);
            deliver_to_other();
            // Cleared for each recipient, so that the next one's text does not start with this
            // one's.
            clrmlt();
        }
    }
    return rsp2write(1, 0, nullptr, nullptr);
}

// The join or leave text to every active member of `chan` (not `skip`).
void tell_members(int chan, int skip, bool join)
{
    for (int c = 0; c < nterms; ++c) {
        if (c == skip || sessions[c].chat_channel != chan || usroff(c)->channel_state != CHS_ACTIVE) continue;
        // tell_chat_move is told only the direction; the recipient reaches it through the channel
        // pointed at here.
        point_other_at(c);
        tell_chat_move(join);
    }
}

// "sau:cch": a new chat channel, stored, with leave and join notices.
int write_chat_channel()
{
    int16_t old_chan = 0, new_chan = 0;
    {
        // The block ends the file's scope before any notice is sent, and the early return leaves
        // it properly too. Both channel numbers are declared outside because the notices need
        // them.
        FileScope file(preference_file);
        if (!read_user_prefs(usaptr->user_id)) return rejectreq();
        old_chan = prefs.chat_channel;
        // A missing payload or a text with no number gives 0, which leaves chat without joining
        // another channel.
        new_chan = static_cast<int16_t>(std::atol(g_payload ? g_payload : ""));
        prefs.chat_channel = new_chan;
        dfaUpdate(&prefs);
    }
    // Set before the notices, because tell_members picks its recipients by this field: the mover
    // then counts as a member of the new channel and gets the join text.
    sessions[usrnum].chat_channel = new_chan;
    if (usrptr->channel_flags & CHF_INVISIBLE) {
        stzcpy(rsptmp, "Channel Changed", RSPSIZ);
        return rsp2write(1, CS_TEXT_LENGTH, rsptmp, nullptr);
    }
    // The skip matters when both numbers are equal: going from 5 to 5, the mover is still found on
    // channel 5 and would be told of their own leaving. The join call passes -1, which no channel
    // has, so it skips nobody.
    if (old_chan != 0) tell_members(old_chan, usrnum, false);
    if (new_chan != 0) tell_members(new_chan, -1, true);
    return rsp2write(1, 0, nullptr, nullptr);
}

// "sau:cd" and "sau:dc" share a handler: 0 buys days with credits, 1 sells them back. Their key
// depends on that direction, so the handler checks it and the row has 0.
const Request write_requests[] = {
    {"sa:gch", Match::equal, 0, write_chat_line},
    {"sau:wpref", Match::equal, 0, [] { return cs_setpref(g_payload, g_payload_length); }},
    {"sau:wqn", Match::equal, opt::key_quick_notes, [] { return cs_writeqn(g_payload, g_payload_length); }},
    {"sau:wnf", Match::equal, opt::key_notify, [] { return cs_notify_toggle(0); }},
    {"sau:wno", Match::equal, opt::key_notify, [] { return cs_notify_toggle(1); }},
    {"sau:wkey", Match::equal, opt::key_give_key, [] { return cs_giveuser_key(g_payload, g_payload_length); }},
    {"sau:cch", Match::prefix, 0, write_chat_channel},
    {"sau:pwd", Match::pattern, 0, [] { return cs_password_change(g_payload, g_payload_length); }},
    {"sau:ub", Match::pattern, 0, [] { return cs_unbusy(target()); }},
    {"sau:su", Match::pattern, 0, [] { return cs_suspend(target()); }},
    {"sau:dl", Match::pattern, 0, [] { return cs_delete(target()); }},
    {"sau:kl", Match::pattern, 0, [] { return cs_kill(target()); }},
    {"sau:pd", Match::pattern, 0, [] { return cs_post_days(target(), g_payload, g_payload_length); }},
    {"sau:ps", Match::pattern, 0, [] { return cs_post_credits(target(), g_payload, g_payload_length); }},
    {"sau:sw", Match::pattern, 0, [] { return cs_switch_class(target(), g_payload, g_payload_length); }},
    {"sau:cd", Match::equal, 0, [] { return cs_Creds2Days(0, g_payload, g_payload_length); }},
    {"sau:dc", Match::equal, 0, [] { return cs_Creds2Days(1, g_payload, g_payload_length); }},
    {"sau:xfer", Match::equal, 0, [] { return cs_xfer(g_payload, g_payload_length); }},
    {"sau:page", Match::equal, opt::key_page, [] { return cs_page(target(), g_payload, g_payload_length); }},
};

template <std::size_t N>
int route(const Request (&table)[N], const char *name)
{
    for (const auto &r : table) {
        if (!matches(name, r.name, r.match)) continue;
        // A matching row without its key or handler ends the search; later rows are not tried. The
        // client gets the same refusal as for an unknown name.
        if (!key_ok(r.key_option) || !r.handler) return rejectreq();
        return r.handler();
    }
    return rejectreq();
}

extern "C" int cs_read_request(int first, cs_request *request)
{
    MessageScope messages;
    // A refusal here returns before g_request is set and before check_presence runs.
    if (!has_access() || first != 0) return rejectreq();
    g_request = request;
    const int result = route(read_requests, cnvs2d(request));
    g_request = nullptr;
    check_presence();
    return result;
}

extern "C" int cs_write_request(cs_request *request, unsigned length, void *payload)
{
    MessageScope messages;
    const char *name = cnvs2d(request);
    if (!has_access()) return rejectreq();
    g_request = request;
    g_payload = static_cast<const char *>(payload);
    g_payload_length = length;
    const int result = route(write_requests, name);
    // Cleared so that no pointer to the caller's data outlives the call. A handler may return with
    // its work unfinished, as cs_password_change does through cycleme; what runs later must keep
    // its own state, because these are null by then.
    g_request = nullptr;
    g_payload = nullptr;
    g_payload_length = 0;
    check_presence();
    return result;
}

extern "C" int cs_request_is_write()
{
    return iswrite();
}

// Static, so the address given to register_agent stays valid after InitglobalCS returns. The last
// two entries share one function, since both ask the same question.
cs_agent agent_record = {
    {'K', 'A', 'R', 'V', 'E', 'N'}, cs_read_request, cs_write_request, cs_request_is_write, cs_request_is_write};

void AnnounceCS()
{
    MessageScope messages;
    FileScope notes(quick_note_file);
    // Only asks whether a note is stored under the user's id; no record is read.
    if (dfaQuery(usaptr->user_id, 0, DFA_Q_EQUAL)) {
        prfmsg(msg::notes_waiting_client);
        *prfptr = '\0';
        // The text is ended by hand above because it is passed on straight from prfbuf. clrprf
        // then empties the buffer, or the text would also turn up in the next output.
        addannom(prfbuf, agent_name, "qn");
        clrprf();
    } else {
        addanno("");
    }
}

void GlobalCSConnect()
{
    // Such a channel is shown to the presence viewers' side only: its preferences are not loaded
    // and no logon is announced or noted.
    if (usrptr->channel_flags & CHF_SKIP) {
        presence_viewer_arrives(usrnum);
        return;
    }
    MessageScope messages;
    // Loaded before the announcement, which needs to know whether this is the user's first time.
    const int first_time = load_session_prefs();
    announce_logon(first_time != 0);
    note_logon_time();
    presence_viewer_arrives(usrnum);
}

}  // namespace

// The result comes from the named-field registrations alone: 1 when all were accepted, otherwise
// 0. Their chain stops at the first refusal, so the ones after it are not made, while the agent
// and hooks are registered by then.
int InitglobalCS()
{
    register_agent(&agent_record);
    hook_announce(AnnounceCS);
    hook_connect(GlobalCSConnect);
    hook_disconnect(karven_hup);
    dclmrq(cs_request_memory_size);
    // Has to run before the first "sau:pwd": it gives password_outcome one entry per channel, and
    // the password handler indexes that by usrnum.
    register_client_password_wait();
    // The record payloads a client sends as values: the wire carries no
    // memory layout.
    register_dpkfda(agent_name, "sau:wpref", cs_pref_record_fda);
    // The name must be the one in write_requests, or the descriptor belongs to a request the agent
    // does not route.
    register_dpkfda(agent_name, "sau:wqn", cs_note_send_fda);
    register_dpkfda(agent_name, "sau:xfer", cs_transfer_record_fda);
    register_dpkfda(agent_name, "sau:ps", cs_posting_record_fda);
    // ... and read and write them as objects of named fields.
    const bool named = register_fields(cs_pref_record_fda, cs_pref_record_fields) &&
                       register_fields(cs_note_record_fda, cs_note_record_fields) &&
                       register_fields(cs_note_send_fda, cs_note_send_fields) &&
                       register_fields(cs_transfer_record_fda, cs_transfer_record_fields) &&
                       register_fields(cs_posting_record_fda, cs_posting_record_fields) &&
                       register_fields(cs_key_mask_fda, cs_key_mask_fields) && register_fields(key_fda, key_fields) &&
                       register_fields(channel_fda, channel_fields) && register_hours_fields() &&
                       register_list_fields();
    return named ? 1 : 0;
}
