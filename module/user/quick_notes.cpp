// Quick notes: short private messages kept per recipient in KARVENA.DAT, sent
// from any prompt with the command prefix and a user id, read with QN.
//
// One recipient's notes follow each other in key order; the reader moves
// between them only with next/previous limited to the same key, and re-reads
// its note by position before every move, because another channel may have
// deleted it meanwhile.
#include <cstring>
#include <string>

#include "core/host_globals.h"
#include "core/input.h"
#include "core/messages.h"
#include "core/options.h"
#include "core/packets.h"
#include "core/quick_note.h"
#include "core/selection_scopes.h"
#include "core/startup.h"
#include "module_api/host.h"
#include "user/user_commands.h"
#include "user/user_common.h"

using karven::user::PrefsRecord;
using karven::user::tell;

namespace {

constexpr int access_previous = 0;
constexpr int access_next = 1;
constexpr int access_first = 2;
constexpr int access_delete = 3;
constexpr int user_id_exact = 0;
constexpr int user_id_partial = -1;
constexpr int user_id_too_long = -2;
constexpr int user_id_none = -3;
constexpr int user_id_ambiguous = -4;
constexpr int max_typed_id = 30;
constexpr char note_stored = 'n';

quick_note access_buffer;
// Position of the record quick_note_access last read.
long access_position;

session_state &me()
{
    return sessions[usrnum];
}

// Re-reads the note at the user's reader position into current_note.  False
// when it is gone or, its position having been reused, belongs to someone else.
bool reread_current()
{
    FileScope notes(quick_note_file);
    quick_note rec{};
    if (!dfaAcqAbsLock(&rec, me().qn_position, 0, 0)) return false;
    if (!sameas(rec.recipient, usaptr->user_id)) return false;
    current_note = rec;
    return true;
}

void display_current()
{
    const std::string number = l2as(current_note.note_number);
    const std::string date = ncdate(current_note.sent_date);
    const std::string time = nctime(current_note.sent_time);
    prfmsg(msg::note_header, number.c_str(), current_note.sender, date.c_str(), time.c_str());
    prfmsg(msg::note_text, current_note.text);
    tell(msg::reader_prompt);
}

// Moves the reader to the note just read by quick_note_access and shows it.
void show_accessed()
{
    me().qn_position = static_cast<int32_t>(access_position);
    display_current();
}

void leave_reader()
{
    outprf(usrnum);
    return_to_previous_module();
}

// Stores, answers the sender and tells the recipient.  Returns 1.
int deliver_note(const char *recipient, const char *text, int note_number)
{
    if (!store_quick_note(recipient, text, note_number)) return tell(msg::note_not_stored);
    prfmsg(msg::note_sent, recipient);
    outprf(usrnum);
    quick_note_arrival(recipient, usaptr->user_id);
    return 1;
}

}  // namespace

bool quick_note_box_full(int count)
{
    return count > note_box_capacity;
}

bool store_quick_note(const char *recipient, const char *text, int note_number)
{
    quick_note rec{};
    stzcpy(rec.text, text, sizeof rec.text);
    stzcpy(rec.recipient, recipient, sizeof rec.recipient);
    stzcpy(rec.sender, usaptr->user_id, sizeof rec.sender);
    rec.sent_date = static_cast<uint16_t>(today());
    rec.sent_time = static_cast<uint16_t>(now());
    rec.note_number = note_number;
    rec.note_status = note_stored;
    FileScope notes(quick_note_file);
    return dfaInsert(&rec) != 0;
}

int quick_note_access(const char *userid, int mode)
{
    FileScope notes(quick_note_file);
    std::memset(&access_buffer, 0, sizeof access_buffer);
    int result;
    switch (mode) {
    case access_next:
        result = dfaAcqNPLock(&access_buffer, 1, DFA_NEXT, 0);
        break;
    case access_first:
        result = dfaAcqLock(&access_buffer, userid, 0, DFA_EQUAL, 0);
        break;
    case access_delete:
        dfaDelete();
        return 0;
    default:
        result = dfaAcqNPLock(&access_buffer, 1, DFA_PREVIOUS, 0);
        break;
    }
    if (result & 0xFFFF) {
        current_note = access_buffer;
        access_position = dfaAbs();
    }
    return result;
}

int quick_note_box_count(const char *userid)
{
    int count = 1;
    if (quick_note_access(userid, access_first)) {
        ++count;
        while (quick_note_access(userid, access_next)) ++count;
    }
    return count;
}

bool quick_note_accepted(const char *userid)
{
    PrefsRecord rec(userid);
    if (!rec.found()) return true;
    return prefs.accept_notes != 0 && uhskey(userid, getMsgBlk(opt::key_quick_notes));
}

void quick_note_arrival(const char *recipient, const char *sender)
{
    if (usrptr->channel_flags & CHF_INVISIBLE) return;
    if (!onsys(recipient)) return;
    if (language_is_rip(static_cast<int>(othusp->language_index))) prfmlt(msg::rip_reset);
    // A graphical client is told by the client agent's packet instead; a
    // busy one or one not active yet finds the note when it asks.
    if (othusp->channel_flags & CHF_GRAPHICAL) {
        clrmlt();
        if ((othusp->channel_flags & CHF_BUSY) || othusp->channel_state != CHS_ACTIVE) return;
        prfmlt(msg::note_arrived_client, sender);
        deliver_notice_to_other("sau=%s;:gqn");
        return;
    }
    prfmlt(msg::note_arrived, sender);
    if (!injoth()) clrmlt();
}

int match_user_id(const char *text)
{
    if (std::strlen(text) > max_typed_id) return user_id_too_long;
    FileScope accounts(accbb);
    account_rec acct;
    if (dfaAcqLock(&acct, text, 0, DFA_EQUAL, 0)) {
        if (dfaAcqLock(&acct, text, 0, DFA_GREATER, 0) && sameto(text, acct.user_id)) return user_id_ambiguous;
        return user_id_exact;
    }
    // Not an id itself: a longer id that begins with it makes it a partial id.
    if (!dfaAcqLock(&acct, text, 0, DFA_GTE, 0) || !sameto(text, acct.user_id)) return user_id_none;
    return user_id_partial;
}

int handle_quicknote()
{
    const char *first = margv[0] + 1;
    if (margc == 1) {
        bool exists;
        {
            FileScope accounts(accbb);
            exists = dfaQuery(first, 0, DFA_Q_EQUAL) != 0;
        }
        if (!exists) return 0;
        return tell(msg::note_needs_text);
    }
    if (!hasmkey(opt::key_quick_notes)) {
        return tell(msg::no_key);
    }

    // User ids may hold blanks: lengthen the candidate word by word until it
    // is an id that nothing longer on the line continues.
    std::string candidate = first;
    int text_word = 1;
    int code = match_user_id(candidate.c_str());
    if (code == user_id_too_long) {
        return tell(msg::note_name_too_long);
    }
    if (code == user_id_none) {
        return tell(msg::note_no_such_user);
    }
    if (code != user_id_exact) {
        bool settled = false;
        for (int i = 1; i < margc && !settled; ++i) {
            std::string longer = candidate + " " + margv[i];
            code = match_user_id(longer.c_str());
            if (code == user_id_exact) {
                if (i + 1 >= margc) break;
                candidate = longer;
                text_word = i + 1;
                settled = true;
            } else if (code == user_id_too_long) {
                return 0;
            } else if (code == user_id_none) {
                text_word = i;
                settled = true;
            } else {
                candidate = longer;
            }
        }
        if (!settled) {
            return tell(msg::note_needs_text);
        }
    }

    account_rec acct;
    {
        FileScope accounts(accbb);
        if (!dfaAcqLock(&acct, candidate.c_str(), 0, DFA_EQUAL, 0)) return 0;
    }
    const char *recipient = acct.user_id;
    if (!quick_note_accepted(recipient)) {
        return tell(msg::notes_not_accepted);
    }
    const int count = quick_note_box_count(recipient);
    if (quick_note_box_full(count)) return tell(msg::note_box_full);
    rstrin();
    return deliver_note(recipient, margv[text_word], count);
}

int read_quick_notes()
{
    if (karven::user::refused_here(true)) return 1;
    if (!quick_note_access(usaptr->user_id, access_first)) {
        return tell(msg::no_notes);
    }
    show_accessed();
    usrptr->channel_flags |= CHF_INMODULE;
    enter_module_prompt(substate::note_reader);
    return -1;
}

namespace {

// N and P: the neighbouring note, or the same one again at either end.
void step(int mode)
{
    if (!reread_current()) return leave_reader();
    if (quick_note_access(usaptr->user_id, mode)) {
        show_accessed();
    } else {
        // At either end the same note comes again: say why.
        prfmsg(mode == access_next ? msg::reader_last_note : msg::reader_first_note);
        display_current();
    }
}

// Makes the reader's note (reread_current has checked it) the note file's
// current record.
void position_on_current()
{
    FileScope notes(quick_note_file);
    quick_note scratch;
    dfaAcqAbsLock(&scratch, me().qn_position, 0, 0);
}

// False, with the note still there, when the note file did not delete it.
bool delete_reader_note()
{
    position_on_current();
    FileScope notes(quick_note_file);
    return dfaDelete() != 0;
}

// The position of the note next to the reader's (after it, else before it),
// or -1 when it is the only one.
long neighbour_position()
{
    for (int mode : {access_next, access_previous}) {
        position_on_current();
        if (quick_note_access(usaptr->user_id, mode)) return access_position;
    }
    return -1;
}

void delete_current()
{
    if (!reread_current()) return leave_reader();
    // Find the note to show next before deleting: what a walk from a deleted
    // record finds is the file's business.
    const long next = neighbour_position();
    if (!delete_reader_note()) {
        // The walk for the neighbour read another note; show the one kept.
        prfmsg(msg::change_not_stored);
        if (!reread_current()) return leave_reader();
        return display_current();
    }
    prfmsg(msg::reader_note_deleted);
    if (next < 0) {
        prfmsg(msg::reader_box_empty);
        return leave_reader();
    }
    me().qn_position = static_cast<int32_t>(next);
    if (!reread_current()) return leave_reader();
    display_current();
}

void start_reply()
{
    if (!reread_current()) return leave_reader();
    const std::string sender = current_note.sender;
    bool has_prefs, accepts = false;
    {
        PrefsRecord rec(sender.c_str());
        has_prefs = rec.found();
        if (has_prefs) accepts = prefs.accept_notes != 0;
    }
    if (has_prefs && !accepts) {
        prfmsg(msg::notes_not_accepted);
        return leave_reader();
    }
    // The answered note goes as soon as the answer is begun; a sender without
    // a preference record keeps it in the box.
    if (has_prefs && !delete_reader_note()) {
        prfmsg(msg::change_not_stored);
        return leave_reader();
    }
    stzcpy(me().target_userid, sender.c_str(), sizeof me().target_userid);
    tell(msg::enter_reply);
    usrptr->substate = substate::note_reply;
}

// The reader (substate -1): reading commands.
int quick_note_reader_input()
{
    if (margc == 0) {
        if (reread_current())
            display_current();
        else
            leave_reader();
    } else if (sameas(margv[0], "N")) {
        step(access_next);
    } else if (sameas(margv[0], "P")) {
        step(access_previous);
    } else if (sameas(margv[0], "D")) {
        delete_current();
    } else if (sameas(margv[0], "R")) {
        start_reply();
    } else {
        tell(msg::reader_choices);
    }
    return 1;
}

// The reply entry (substate -2): the text of the answer.
int quick_note_reply_input()
{
    const std::string target = me().target_userid;
    const int count = quick_note_box_count(target.c_str());
    if (quick_note_box_full(count)) {
        prfmsg(msg::note_box_full);
        leave_reader();
        return 1;
    }
    rstrin();
    deliver_note(target.c_str(), input, count);
    if (quick_note_access(usaptr->user_id, access_first)) {
        show_accessed();
        usrptr->substate = substate::note_reader;
    } else {
        prfmsg(msg::reader_box_empty);
        leave_reader();
    }
    return 1;
}

}  // namespace

void register_quick_note_prompts()
{
    register_continuation(substate::note_reader, quick_note_reader_input, nullptr);
    register_continuation(substate::note_reply, quick_note_reply_input, nullptr);
}
