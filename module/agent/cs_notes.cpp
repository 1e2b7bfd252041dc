// The quick-note requests: walking and deleting the user's box by record
// position, and sending a note, by the acceptance, capacity and arrival
// rules of the quick-note commands.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent/cs_common.h"
#include "agent/cs_handlers.h"
#include "core/accounts.h"
#include "core/messages.h"
#include "core/quick_note.h"
#include "core/selection_scopes.h"
#include "core/startup.h"
#include "module_api/host.h"
#include "user/user_commands.h"

using karven::agent::payload_text;

namespace {

// note_record, the wire form: 0 sender or status text (29 bytes), 29 date
// (9), 38 time (9), 47 text (180), 227 padding, 228 record position (32 bits).
constexpr unsigned note_record_size = 232;
constexpr size_t note_sender_size = 29;
constexpr size_t note_date_at = 29;
constexpr size_t note_time_at = 38;
constexpr size_t note_stamp_size = 9;
constexpr size_t note_text_at = 47;
constexpr size_t note_text_size = 180;
constexpr size_t note_position_at = 228;

}  // namespace

const fda_entry cs_note_record_fda[] = {
    {CS_FDA_CHAR, note_position_at - 1, 0, 0}, {CS_FDA_INT32, 1, note_position_at, 0}, {CS_FDA_END, 0, 0, 0}};
// While `date` is empty, `from` holds a status ("End of list", "Deleted", "Error").
const cs_field cs_note_record_fields[] = {
    {.name = "from", .kind = CS_FIELD_TEXT, .offset = 0, .size = note_sender_size},
    {.name = "date", .kind = CS_FIELD_DATE, .offset = note_date_at, .size = note_stamp_size},
    {.name = "time", .kind = CS_FIELD_TEXT, .offset = note_time_at, .size = note_stamp_size},
    {.name = "text", .kind = CS_FIELD_TEXT, .offset = note_text_at, .size = note_text_size},
    {.name = "position", .kind = CS_FIELD_INT, .offset = note_position_at, .size = 4},
    {}};
// The same layout as a payload: what a sender fills in.
const fda_entry cs_note_send_fda[] = {
    {CS_FDA_CHAR, note_position_at - 1, 0, 0}, {CS_FDA_INT32, 1, note_position_at, 0}, {CS_FDA_END, 0, 0, 0}};
const cs_field cs_note_send_fields[] = {
    {.name = "to", .kind = CS_FIELD_TEXT, .offset = 0, .size = note_sender_size},
    {.name = "text", .kind = CS_FIELD_TEXT, .offset = note_text_at, .size = note_text_size},
    {}};

namespace {

constexpr int op_first = 0;
constexpr int op_next = 1;
constexpr int op_previous = -1;
constexpr int op_delete = 2;

constexpr char end_of_list[] = "End of list";
constexpr char deleted_text[] = "Deleted";
constexpr char separator[] = {CS_FIELD_SEPARATOR, '\0'};

void status_text(const char *text)
{
    c2bcpy(rsptmp, text, note_sender_size);
}

void fill_from(const quick_note &note, long position)
{
    c2bcpy(rsptmp, note.sender, note_sender_size);
    c2bcpy(rsptmp + note_date_at, ncdate(note.sent_date), note_stamp_size);
    c2bcpy(rsptmp + note_time_at, nctime(note.sent_time), note_stamp_size);
    c2bcpy(rsptmp + note_text_at, note.text, note_text_size);
    const int32_t at = static_cast<int32_t>(position);
    std::memcpy(rsptmp + note_position_at, &at, sizeof at);
}

bool own(const quick_note &note)
{
    return sameas(note.recipient, usaptr->user_id) != 0;
}

// The note next to (or before) the one at `position`, of the same recipient.
void step_from(long position, int op)
{
    quick_note note{};
    if (!dfaAcqAbsLock(&note, position, 0, 0)) return status_text(karven::agent::error_text);
    if (!dfaAcqNPLock(&note, 1, op == op_next ? DFA_NEXT : DFA_PREVIOUS, 0)) return status_text(end_of_list);
    // A position of another user's box leads only to his notes.
    if (!own(note)) return status_text(karven::agent::error_text);
    fill_from(note, dfaAbs());
}

void delete_at(long position)
{
    quick_note note{};
    if (!dfaAcqAbsLock(&note, position, 0, 0) || !own(note) || !dfaDelete())
        return status_text(karven::agent::error_text);
    status_text(deleted_text);
}

}  // namespace

int cs_getqn(const char *arguments)
{
    if (arguments == nullptr) arguments = "";
    const int op = static_cast<int16_t>(std::atol(itemidxd(arguments, 0, separator)));
    const long position = std::atol(itemidxd(arguments, 1, separator));
    std::memset(rsptmp, 0, note_record_size);
    {
        FileScope notes(quick_note_file);
        switch (op) {
        case op_first: {
            quick_note note{};
            if (dfaAcqLock(&note, usaptr->user_id, 0, DFA_EQUAL, 0))
                fill_from(note, dfaAbs());
            else
                status_text(end_of_list);
            break;
        }
        case op_next:
        case op_previous:
            step_from(position, op);
            break;
        case op_delete:
            delete_at(position);
            break;
        default:
            break;
        }
    }
    return rsp2read(nullptr, note_record_size, rsptmp, cs_note_record_fda);
}

int cs_writeqn(const void *payload, unsigned length)
{
    // One byte more than an id may have: a longer one is refused, never cut
    // to somebody else's.
    char id[UIDSIZ + 1];
    payload_text(payload, length, 0, id, sizeof id);
    char text[note_text_size + 1];
    payload_text(payload, length, note_text_at, text, sizeof text);
    // The answers are the terminal's own words for the same outcomes.
    account_rec recipient;
    int status = 1;
    if (std::strlen(id) >= UIDSIZ || !read_account(id, recipient)) {
        prfmsg(msg::note_no_such_user);
    } else if (!quick_note_accepted(recipient.user_id)) {
        prfmsg(msg::notes_not_accepted);
    } else if (quick_note_box_full(quick_note_box_count(recipient.user_id))) {
        prfmsg(msg::note_box_full);
    } else if (!store_quick_note(recipient.user_id, text, 0)) {
        prfmsg(msg::note_not_stored);
        status = 0;
    } else {
        // The recipient is told first: his notice passes through the output buffer.
        quick_note_arrival(recipient.user_id, usaptr->user_id);
        prfmsg(msg::note_sent, recipient.user_id);
    }
    return r2wprf(status);
}
