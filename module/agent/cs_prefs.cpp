// The preference requests: the client's view of the user's preference
// record, the fields of it he may change, and the two notice switches.
#include <cstring>

#include "agent/cs_common.h"
#include "agent/cs_handlers.h"
#include "core/options.h"
#include "core/preferences.h"
#include "core/selection_scopes.h"
#include "core/startup.h"
#include "module_api/host.h"
#include "sysop/sysop_commands.h"

using karven::agent::error_text;
using karven::agent::write_text;

namespace {

constexpr char updated_text[] = "Information updated";

// pref_record, the wire form: 0 flags (16 bits), 2 chat channel (16 bits),
// 4 handle (29 bytes), 33 logon message (39 bytes).
constexpr unsigned pref_record_size = 72;
// The offsets leave no gaps: two 16-bit words, 29 bytes from 4 and 39 from 33 end at 72, the
// record size. A change to one size moves everything after it.
constexpr size_t pref_channel_at = 2;
constexpr size_t pref_handle_at = 4;
constexpr size_t pref_handle_size = 29;
constexpr size_t pref_message_at = 33;
constexpr size_t pref_message_size = 39;
// Bits of the flags word at offset 0; the client sees these values, while the stored record keeps
// a separate byte for each switch.
constexpr uint16_t pref_busy = 0x0001;
constexpr uint16_t pref_page = 0x0002;
constexpr uint16_t pref_notes = 0x0004;
constexpr uint16_t pref_logoff = 0x0008;
constexpr uint16_t pref_logon = 0x0010;
constexpr uint16_t pref_invisible = 0x0020;

}  // namespace

// Two 16-bit integers cover flags and channel; the text run of 29 + 39 = 68 bytes starts at 4 and
// so ends at 72.
const fda_entry cs_pref_record_fda[] = {{CS_FDA_INT16, 2, 0, 0},
                                        {CS_FDA_CHAR, pref_handle_size + pref_message_size, pref_handle_at, 0},
                                        {CS_FDA_END, 0, 0, 0}};

// The six flags share the word at offset 0 and differ only by mask.
const cs_field cs_pref_record_fields[] = {
    {.name = "busy", .kind = CS_FIELD_FLAG, .offset = 0, .size = 2, .mask = pref_busy},
    {.name = "refuse_pages", .kind = CS_FIELD_FLAG, .offset = 0, .size = 2, .mask = pref_page},
    {.name = "accept_notes", .kind = CS_FIELD_FLAG, .offset = 0, .size = 2, .mask = pref_notes},
    {.name = "notify_logoff", .kind = CS_FIELD_FLAG, .offset = 0, .size = 2, .mask = pref_logoff},
    {.name = "notify_logon", .kind = CS_FIELD_FLAG, .offset = 0, .size = 2, .mask = pref_logon},
    {.name = "invisible", .kind = CS_FIELD_FLAG, .offset = 0, .size = 2, .mask = pref_invisible},
    {.name = "channel", .kind = CS_FIELD_INT, .offset = pref_channel_at, .size = 2, .min = 0, .max = 65535},
    {.name = "handle", .kind = CS_FIELD_TEXT, .offset = pref_handle_at, .size = pref_handle_size},
    {.name = "logon_message", .kind = CS_FIELD_TEXT, .offset = pref_message_at, .size = pref_message_size},
    {}};

namespace {

// Gives 1 or 0, never the masked value: with flags 0x0014, pref_logon (0x0010) yields 1, not 16.
uint8_t bit(uint16_t flags, uint16_t which)
{
    return (flags & which) != 0 ? 1 : 0;
}

// Changes only the given bits of the user's live channel flags and leaves the rest of the shared
// word alone.
void set_channel_flag(uint32_t flag, bool on)
{
    if (on)
        usrptr->channel_flags |= flag;
    else
        usrptr->channel_flags &= ~flag;
}

}  // namespace

int cs_getpref()
{
    // Clearing first is what makes a user without a record read as all zeros, since the block
    // below is then skipped.
    std::memset(rsptmp, 0, pref_record_size);
    FileScope file(preference_file);
    if (read_user_prefs(usaptr->user_id)) {
        uint16_t flags = 0;
        // Folds the separate bytes into one word; busy and logon notice alone give 0x0001 | 0x0010
        // = 0x0011.
        if (prefs.busy != 0) flags |= pref_busy;
        if (prefs.page_flag != 0) flags |= pref_page;
        if (prefs.accept_notes != 0) flags |= pref_notes;
        if (prefs.notify_logoff != 0) flags |= pref_logoff;
        if (prefs.notify_logon != 0) flags |= pref_logon;
        if (prefs.invisible != 0) flags |= pref_invisible;
        std::memcpy(rsptmp, &flags, sizeof flags);
        std::memcpy(rsptmp + pref_channel_at, &prefs.chat_channel, sizeof prefs.chat_channel);
        c2bcpy(rsptmp + pref_handle_at, prefs.handle, pref_handle_size);
        c2bcpy(rsptmp + pref_message_at, prefs.logon_message, pref_message_size);
    }
    return rsp2read(nullptr, pref_record_size, rsptmp, cs_pref_record_fda);
}

int cs_setpref(const void *payload, unsigned length)
{
    // A short record is refused before any byte is read; bytes beyond the 72 are ignored.
    if (payload == nullptr || length < pref_record_size) return write_text(0, error_text);
    const char *record = static_cast<const char *>(payload);
    uint16_t flags = 0;
    int16_t channel = 0;
    // Copied out, not read through a cast pointer, because the payload is plain bytes with no
    // promised alignment.
    std::memcpy(&flags, record, sizeof flags);
    std::memcpy(&channel, record + pref_channel_at, sizeof channel);
    FileScope file(preference_file);
    // Loads the global prefs, so fields the user holds no key for keep their stored values.
    // Without a record the request fails; none is created here.
    if (!read_user_prefs(usaptr->user_id)) return write_text(0, error_text);
    // The record first, the live copies only once it is stored.
    const bool notes = hasmkey(opt::key_note_toggle), notify = hasmkey(opt::key_notify), busy = hasmkey(opt::key_busy),
               invisible = hasmkey(opt::key_invisible), page = hasmkey(opt::key_page), chat = hasmkey(opt::key_chat),
               handle = hasmkey(opt::key_handle), message = hasmkey(opt::key_logon_message);
    if (notes) prefs.accept_notes = bit(flags, pref_notes);
    // One key governs both notices.
    if (notify) {
        prefs.notify_logon = bit(flags, pref_logon);
        prefs.notify_logoff = bit(flags, pref_logoff);
    }
    if (busy) prefs.busy = bit(flags, pref_busy);
    if (page) prefs.page_flag = bit(flags, pref_page);
    // The stored channel only: the client moves its user with "sau:cch".
    if (chat) prefs.chat_channel = channel;
    if (handle) b2ccpy(prefs.handle, record + pref_handle_at, pref_handle_size + 1);
    if (message) b2ccpy(prefs.logon_message, record + pref_message_at, pref_message_size + 1);
    // Exactly one of the two calls stores the record. With the invisibility key, the fields set
    // above reach the file only through store_invisibility, and prefs.invisible, not assigned
    // here, is read back below as that call leaves it.
    const bool stored = invisible ? store_invisibility(bit(flags, pref_invisible) != 0) : dfaUpdate(&prefs) != 0;
    // Leaving here keeps the session, channel and account flags as they were.
    if (!stored) return write_text(0, error_text);
    session_state &me = sessions[usrnum];
    if (notify) {
        me.notify_logon = prefs.notify_logon;
        me.notify_logoff = prefs.notify_logoff;
    }
    // The who list and the presence check read this channel flag, not the stored record.
    if (busy) set_channel_flag(CHF_BUSY, prefs.busy != 0);
    if (invisible) {
        // Unlike IV, no leave or join notices.
        set_channel_flag(CHF_INVISIBLE, prefs.invisible != 0);
        // The account in memory carries the state too, beside the channel flag.
        if (prefs.invisible != 0)
            usaptr->account_flags |= ACF_INVISIBLE;
        else
            usaptr->account_flags &= ~ACF_INVISIBLE;
    }
    if (page) me.page_flag = prefs.page_flag;
    if (message) stzcpy(me.logon_message, prefs.logon_message, sizeof me.logon_message);
    return write_text(1, updated_text);
}

// Flips the stored notice, then the session's copy. Only 1 selects logon; any other value means
// logoff.
int cs_notify_toggle(int which)
{
    FileScope file(preference_file);
    if (!read_user_prefs(usaptr->user_id)) return write_text(0, error_text);
    const bool logon = which == 1;
    // A reference into prefs, so the assignment below changes the very record that dfaUpdate
    // writes.
    uint8_t &stored = logon ? prefs.notify_logon : prefs.notify_logoff;
    // Any nonzero byte counts as on and turns to 0; 0 turns to 1.
    const uint8_t on = stored == 0 ? 1 : 0;
    stored = on;
    // The session's copy follows only after a successful store, so a failed one leaves the live
    // notice unchanged.
    if (!dfaUpdate(&prefs)) return write_text(0, error_text);
    (logon ? sessions[usrnum].notify_logon : sessions[usrnum].notify_logoff) = on;
    if (logon) return write_text(1, on ? "Logon notification enabled" : "Logon notification disabled");
    return write_text(1, on ? "Logoff notification enabled" : "Logoff notification disabled");
}
