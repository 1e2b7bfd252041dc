// The handlers of the client agent's requests.  The dispatchers have
// selected the module's message file, checked the agent key and the key
// their table names; each handler here checks the keys of its own, does the
// work through the rules the terminal commands use, and answers the request
// exactly once itself (reply or refusal), returning what that call returns.
// A payload is the client's bytes as delivered, with their length: nothing
// is read past it.
#pragma once

#include <cstdint>

#include "module_api/host.h"

// "sau:ukeys": the per-request memory (dclmrq) of the key scan.
#pragma pack(push, 1)
struct cs_key_scan {
    int16_t scan_step;
    uint32_t key_mask;
};
#pragma pack(pop)
inline constexpr size_t cs_request_memory_size = 8;
static_assert(sizeof(cs_key_scan) <= cs_request_memory_size);

// The descriptor arrays of the record payloads and replies.
extern const fda_entry cs_pref_record_fda[];
extern const fda_entry cs_note_record_fda[];
extern const fda_entry cs_transfer_record_fda[];
extern const fda_entry cs_note_send_fda[];  // "sau:wqn"
extern const fda_entry cs_posting_record_fda[];
extern const fda_entry cs_key_mask_fda[];  // "sau:ukeys"
// Their named fields (register_fields), each beside its array.
extern const cs_field cs_pref_record_fields[];
extern const cs_field cs_note_record_fields[];
extern const cs_field cs_note_send_fields[];
extern const cs_field cs_transfer_record_fields[];
extern const cs_field cs_posting_record_fields[];
extern const cs_field cs_key_mask_fields[];

// ---- information and lists ---------------------------------------------------------
// "sau:info": another user, on line (twelve fields) or not (seven), or
// "User not found".  `id` is the request's target user id.
int cs_disp_othuser(const char *id);
int cs_credinfo();           // "sau:ai": the user's own account
int cs_GetUsersOnChannel();  // "sau:gchu"
int cs_userlist(int kind);   // "sa:ulu" (kind 0, the U list), "sa:ulq" (1, the Q list)
int cs_recent_disp();        // "sa:rcl"
int cs_display_chan();       // "sa:ch"
int cs_userlistshort();      // "sa:sul"

// Lists as data: arrays of records with named fields.
int cs_who_list();      // "sa:who": who is on line
int cs_recent_list();   // "sa:recent": the recent callers
int cs_member_list();   // "sa:members": who is on the user's chat channel
int cs_monitor_list();  // "sa:monitor": everybody's chat channel (sysop)
// "sa:accounts": a page of the account list, arguments "PREFIX" or "PREFIX<01>AFTER".
int cs_account_list(const char *arguments);
int register_list_fields();
// Presence: every graphical client is told who came, went, turned busy or
// changed channel while he is on line, once each.  check_presence runs after
// every request and typed line and looks at the channels it may have changed
// (its own user's and the other user it acted on); a timer looks at every
// channel each second while a client is on line to be told.
void check_presence();
// A graphical client's logon is through: the others hear what changed
// before it, and from now on it hears what changes.
void presence_viewer_arrives(int viewer);

// ---- preferences ---------------------------------------------------------------
// "sau:rpref": the 72-byte preference record, zeros when the user has none.
int cs_getpref();
// "sau:wpref": each field of the client's record whose key the user holds.
int cs_setpref(const void *payload, unsigned length);
// "sau:wno" (which 1) and "sau:wnf" (which 0): flips the logon or logoff notice.
int cs_notify_toggle(int which);

// ---- quick notes ----------------------------------------------------------------------
// "sau:gqn ": the arguments (operation, record position, separated by 0x01)
// are the request text after "sau:gqn ".  0 first note, 1 next, -1
// previous, 2 delete the note at the position.
int cs_getqn(const char *arguments);
// "sau:wqn": a note record, the recipient's id at byte 0, the text at 47.
int cs_writeqn(const void *payload, unsigned length);

// ---- credits and password -----------------------------------------------------------
// "sau:cda" (direction 0) and "sau:dca" (1): the price or refund of a day.
int cs_xferamt(int direction);
// "sau:cd" (direction 0, credits to days) and "sau:dc" (1); the payload is
// the number of days as text.
int cs_Creds2Days(int direction, const char *payload, unsigned length);
// "sau:xfer": the transfer record, 32-bit amount then the recipient's id.
int cs_xfer(const void *payload, unsigned length);
// "sau:pwd": the new password as text.  Answered once the host has stored
// its hash (or could not), over later passes of the loop.
int cs_password_change(const char *payload, unsigned length);
// Start-up: the wait of "sau:pwd" for the host's event.
void register_client_password_wait();

// ---- sysop requests ------------------------------------------------------------------
// `id` is the request's target user id (byte 14).  Each checks the key of
// its terminal command unless the dispatcher has (lookup, key lists, "sau:wkey").
// "sau:lu": the lookup fields, or "User not found".
int cs_sysop_lookup(const char *id);
// "sau:gkey1" (which 0: the user's own keys) and "sau:gkey2" (1: his class's).
int cs_get_keys(const char *id, int which);
int cs_system_stats();  // "sa:stat"
int cs_hourly_stats();  // "sa:hours": calls and use per hour of the day
int register_hours_fields();
// "sau:wkey": user id, key name and removal flag, separated by 0x01.
int cs_giveuser_key(const char *payload, unsigned length);
int cs_unbusy(const char *id);   // "sau:ub"
int cs_suspend(const char *id);  // "sau:su"
int cs_delete(const char *id);   // "sau:dl"
int cs_kill(const char *id);     // "sau:kl"
// "sau:pd": the days as text.
int cs_post_days(const char *id, const char *payload, unsigned length);
// "sau:ps": the posting record, 16-bit kind (1 paid, else free), 32-bit amount at 4.
int cs_post_credits(const char *id, const void *payload, unsigned length);
// "sau:sw": the class name.
int cs_switch_class(const char *id, const char *payload, unsigned length);

// ---- paging ------------------------------------------------------------------------
// "sau:page": the page text as the payload, the user to page as the target.
int cs_page(const char *id, const char *payload, unsigned length);

// ---- the key scan ---------------------------------------------------------------------
// "sau:ukeys": a sysop's mask at once; anybody else's over eight passes of
// the host's loop (cs_KeyCycle through cycleme), four keys a pass.
int cs_start_key_scan();
int cs_KeyCycle();
