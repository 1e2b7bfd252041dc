// The module's shared records and module-wide state.  Every routine of the
// module runs on the host's main loop for one channel; nothing here is locked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "module_api/host.h"

// ---- per-channel runtime record ------------------------------------------
// Copies of preferences that other users' actions read, and scratch fields
// that carry a command across the module's own prompts.
struct session_state {
    char target_userid[UIDSIZ];  // canned-message target, note recipient, new password
    char last_paged[UIDSIZ];
    int32_t qn_position;   // dfaAbs of the note being read or just stored
    int16_t chat_channel;  // 0 = none
    uint8_t ibm_flag;      // account system_type saved for the D command
    int16_t canned_index;  // 0..4: G1..G5 awaiting confirmation
    int16_t saved_module;  // where the user was before a module prompt
    int16_t saved_substate;
    uint8_t page_flag;  // 1 = refuses pages
    uint8_t notify_logoff;
    uint8_t notify_logon;
    char logon_message[40];
};

// ---- progress of the paced who's-online list, per channel -----------------
struct online_list_cursor {
    int16_t next_channel;
    uint8_t in_progress;  // bit 0
};

// ---- user_prefs: one 1000-byte record of KARVENB.DAT, key 0 = userid -------
//   0 userid  30 accept_notes  31 notify_logon  32 notify_logoff
//  34 last_date  36 last_time  38 echo  40 busy  42 ibm_flag  43 invisible
//  44 chat_channel  46 screen_length  48 handle  78 macros  878 page_flag
// 879 logon_message  919 reserved
#pragma pack(push, 1)
struct user_prefs {
    char userid[UIDSIZ];
    uint8_t accept_notes;
    uint8_t notify_logon;
    uint8_t notify_logoff;
    uint8_t reserved_33;
    uint16_t last_date;
    uint16_t last_time;
    int16_t echo;
    int16_t busy;
    uint8_t ibm_flag;
    uint8_t invisible;
    int16_t chat_channel;
    uint16_t screen_length;
    char handle[30];
    char macros[10][80];
    uint8_t page_flag;
    char logon_message[40];
    uint8_t reserved_919[81];
};
#pragma pack(pop)
static_assert(offsetof(user_prefs, accept_notes) == 30);
static_assert(offsetof(user_prefs, notify_logon) == 31);
static_assert(offsetof(user_prefs, notify_logoff) == 32);
static_assert(offsetof(user_prefs, last_date) == 34);
static_assert(offsetof(user_prefs, last_time) == 36);
static_assert(offsetof(user_prefs, echo) == 38);
static_assert(offsetof(user_prefs, busy) == 40);
static_assert(offsetof(user_prefs, ibm_flag) == 42);
static_assert(offsetof(user_prefs, invisible) == 43);
static_assert(offsetof(user_prefs, chat_channel) == 44);
static_assert(offsetof(user_prefs, screen_length) == 46);
static_assert(offsetof(user_prefs, handle) == 48);
static_assert(offsetof(user_prefs, macros) == 78);
static_assert(offsetof(user_prefs, page_flag) == 878);
static_assert(offsetof(user_prefs, logon_message) == 879);
static_assert(sizeof(user_prefs) == 1000);

// ---- recent_caller: a 36-byte entry of the list and of KARVENRC.LST ---------
#pragma pack(push, 1)
struct recent_caller {
    uint16_t logon_time;
    char account_flag;  // the caller's sex byte
    uint8_t reserved_3;
    uint16_t logoff_time;
    char caller_userid[UIDSIZ];  // empty = no caller
};
#pragma pack(pop)
static_assert(offsetof(recent_caller, account_flag) == 2);
static_assert(offsetof(recent_caller, logoff_time) == 4);
static_assert(offsetof(recent_caller, caller_userid) == 6);
static_assert(sizeof(recent_caller) == 36);

// ---- quick_note: a 252-byte record of KARVENA.DAT, key 0 = recipient --------
#pragma pack(push, 1)
struct quick_note {
    char recipient[UIDSIZ];
    uint8_t padding_30[2];
    int32_t note_number;
    char sender[UIDSIZ];
    uint16_t sent_date;
    uint16_t sent_time;
    char note_status;  // 'n'
    char text[181];
};
#pragma pack(pop)
static_assert(offsetof(quick_note, note_number) == 32);
static_assert(offsetof(quick_note, sender) == 36);
static_assert(offsetof(quick_note, sent_date) == 66);
static_assert(offsetof(quick_note, sent_time) == 68);
static_assert(offsetof(quick_note, note_status) == 70);
static_assert(offsetof(quick_note, text) == 71);
static_assert(sizeof(quick_note) == 252);

// ---- the global command table ----------------------------------------------
struct command_entry {
    char name[4];  // command_prefix, one or two letters, NUL
    int16_t key_option;
    int16_t help_message;
    int (*handler)(void);
    int16_t listing_message;
};
constexpr int command_capacity = 75;

// ---- continuation substates of the module's own prompts ---------------------
namespace substate {
constexpr int module_itself = 0;
constexpr int password_first = 289;
constexpr int password_confirm = 290;
// The new password is being stored: the host's STS_PASSWORD_* event ends it.
constexpr int password_storing = 294;
// A client's new password is being stored: its request waits for the event.
constexpr int client_password_storing = 298;
constexpr int canned_confirm = 301;
constexpr int note_reader = -1;
constexpr int note_reply = -2;
}  // namespace substate

// ---- module-wide state (core/startup.cpp owns the definitions) --------------
extern module_rec module_record;
extern int karven_module_number;            // from register_module
extern msg_block *karven_messages;          // KARVEN1.MCV
extern dfa_file *quick_note_file;           // KARVENA.DAT
extern dfa_file *preference_file;           // KARVENB.DAT
extern dfa_file *statistics_file;           // KARVEN2.DAT
extern session_state *sessions;             // nterms entries
extern online_list_cursor *online_cursors;  // nterms entries
extern command_entry *command_table;
extern int command_count;
extern uint8_t *packet_header;         // 85 bytes
extern uint16_t *logon_times;          // nterms packed times, 0 = none
extern recent_caller *recent_callers;  // recent_capacity entries, newest first
extern user_prefs prefs;               // the one working buffer, re-read before use
extern quick_note current_note;        // the note last read by the reader

// Statistics snapshot buffers of KARVEN2.DAT ("old", "ol2", "ol3").
extern uint8_t snapshot_old[464];
extern uint8_t snapshot_ol2[232];
extern uint8_t snapshot_ol3[3076];

// ---- selection scopes ----------------------------------------------------------
// The host keeps the message-block and record-file selections as stacks, so
// every selection is undone on the way out, whichever path leaves the routine.
struct MessageScope {
    MessageScope() { setmbk(karven_messages); }
    ~MessageScope() { rstmbk(); }
    MessageScope(const MessageScope &) = delete;
    MessageScope &operator=(const MessageScope &) = delete;
};
struct FileScope {
    explicit FileScope(dfa_file *f) { dfaSetBlk(f); }
    ~FileScope() { dfaRstBlk(); }
    FileScope(const FileScope &) = delete;
    FileScope &operator=(const FileScope &) = delete;
};

// ---- shared routines ---------------------------------------------------------
// Reads the user_prefs record of `userid` into `prefs` by an equal-key read;
// KARVENB.DAT must be selected.  1 when a whole 1000-byte record was read; a
// record of any other length is logged and refused (0), and so is a missing
// one.  The record stays current for a following dfaUpdate(&prefs).
int read_user_prefs(const char *userid);
// Loads (or, at the first logon, creates) the current user's user_prefs and
// fills his session copies and channel flags from it.  1 when the record was
// created just now.
int load_session_prefs();
// Echo of the current user's typing on (normal echo) or off, and any partly
// typed line discarded.  Returns 0.
int set_echo(int on);
// Injects the output buffer (formatted with prfmlt) into the other user's
// channel (othusn) and clears it; nonzero when the host took it.  A delivered
// text turns the receiver's output-empty events off.
int deliver_to_other();
// Occupied channels as the notices count them: invisible users never,
// channels in state 2 (CHS_CLASS2) only while option 105 says so.
int count_online();
// Saves where the user is (saved_module, saved_substate) and moves him into
// the module's own prompt `prompt` (a continuation substate); the input
// routine then takes his lines until return_to_previous_module.
void enter_module_prompt(int prompt);
// Gives the module's own prompt `prompt` (a continuation substate other than
// module_itself) its routines; the command family that opens the prompt
// calls this at start-up.  For each line typed there the input routine sets
// the busy and in-module flags and returns what on_line returns; when the
// user leaves with "x", on_leave (when not null) runs before he is returned.
// A prompt that waits for the host (on_status not null) gets the channel's
// status events while the user is there: on_status returns true for an event
// it took.  Such a prompt takes no exit word, so the host's answer still
// finds the user in it; its lines all go to on_line.  A prompt registered
// again keeps the later routines.
void register_continuation(int prompt, int (*on_line)(), void (*on_leave)(), bool (*on_status)(int) = nullptr);
// What a line at the module itself (substate module_itself) that names the
// preference editor opens: the editor's family registers it at start-up.
// The routine returns nonzero when it took the line.
void register_module_itself(int (*open_editor)());
// Ends a module prompt: the user is back where enter_module_prompt found him
// (the top level when nothing valid was saved), with his busy preference.
void return_to_previous_module();
// The first entry of command_table whose name equals `word` ignoring case,
// or nullptr.
const command_entry *find_command(const char *word);
// The help of one command word as typed (prefix included), or of the chat;
// selects the message block itself.  Returns 1.
int item_help(const char *word);
// ---- client agent packets (core/packets.cpp) ---------------------------------------
constexpr char agent_name[] = "KARVEN";
constexpr std::size_t packet_header_size = 85;
// A packet to the graphical client on chan: header_text converted into the
// zeroed packet_header; sent only when it converts and the client's queue
// has room, otherwise dropped.  True when sent.
bool send_agent_packet(int chan, const char *header_text, unsigned length, const void *data);
// The notice formatted for the other user (prfmlt) delivered to him: a
// terminal gets it injected; an idle graphical client gets it, prepared for
// the client, in the packet whose header header_format ("sau=%s;:not")
// makes with his id; a busy one nothing.  The buffer is cleared after.
void deliver_notice_to_other(const char *header_format);
// "sau=%s;:chat %s" to the client on chan (its id, the speaker's), with
// the text of `length` bytes (CS_TEXT_LENGTH: NUL-terminated).
void send_chat_packet(int chan, const char *speaker, unsigned length, const void *text);

// The two routines the host finds by name in the module library.
extern "C" __attribute__((visibility("default"))) int init__karven();
extern "C" __attribute__((visibility("default"))) void karven_hup();

// Whether language `index` of the host's table is one for RIP graphics
// (its name ends "/RIP").
inline bool language_is_rip(int index)
{
    return index >= 0 && index < nlingo && samend(languages[index]->name, "/RIP");
}

// Points the host's other-user globals, which the text variables read, at
// channel chan.
inline void point_other_at(int chan)
{
    othusn = chan;
    othusp = usroff(chan);
    othuap = uacoff(chan);
}
