// Handlers of the ordinary user's global commands (chat, preference toggles,
// quick notes, user information, paging, credits, canned messages, the short
// commands, macros, language, logon message, calendar) and the routines other
// parts of the module share with them.
//
// Handlers take no arguments: the line is in the host's parsed-input globals
// (margc, margv, margn, input), the user in usrnum/usrptr/usaptr.  Results to
// the dispatcher: 1 handled, 0 not handled (the host goes on with the line),
// -1 handled and the user moved into one of the module's prompts, the line
// re-submitted to the host or the channel asked to drop (or, for the chat, a
// line that was swallowed or delivered).
#pragma once

// ---- global chat ---------------------------------------------------------------
// A line whose first word starts with the chat prefix; the dispatcher has
// tested the chat key and the profanity level and parsed the line again.
int global_chat();
// Moves the current user to chat channel `chan` (0 = none) and tells the
// members of the old and the new channel.  Does not store the choice in the
// preference record.  Always 1.
int change_chat_channel(int chan);

// ---- preference toggles ----------------------------------------------------------
int ansi_toggle();       // A
int busy_toggle();       // B
int IBM_toggle();        // D
int echo_toggle();       // E
int notify_toggle();     // NF and NO
int screen_pause();      // SP
int userhndl();          // UH
int set_chat_chan();     // T
int quicknote_toggle();  // QT
int user_relog();        // RE

// ---- the full-screen preference editor ---------------------------------------------
// Opens the form with the current user's preferences: 1 when it was started,
// 0 when he has no preference record.  The host calls UserCfgDone when he
// leaves it.
int ConfigDisplay();

// ---- quick notes -------------------------------------------------------------------
// Access to one recipient's box in KARVENA.DAT.  mode 2: first note of
// `userid`; 1: next note of the same recipient; 3: delete the current record
// (result 0); anything else: previous note of the same recipient.  A note
// read is copied into current_note.  Nonzero when a record was read.
int quick_note_access(const char *userid, int mode);
// How a typed text relates to the account file's user ids:
//   0 an exact id that no other id begins with, -1 begins an id but is not
//   one, -2 longer than 30 characters, -3 no id begins with it, -4 an exact
//   id that another id also begins with.
int match_user_id(const char *text);
// Notes in the box of `userid`, plus one (the number the next note gets).
int quick_note_box_count(const char *userid);
// Whether a box holding count - 1 notes (quick_note_box_count) has no room.
bool quick_note_box_full(int count);
// Stores a note from the current user; false when the file refused it.
bool store_quick_note(const char *recipient, const char *text, int note_number);
// Whether `userid` takes notes: no preference record, or accept_notes set
// and the quick-note key held.  Reads into the shared preference buffer.
bool quick_note_accepted(const char *userid);
// Tells an on-line recipient that `sender` left him a note (terminal
// recipients only; graphical clients are reached by the client agent).
void quick_note_arrival(const char *recipient, const char *sender);
// The command prefix, a user id and a text, from any prompt.  1 handled,
// 0 the line goes on to the host.
int handle_quicknote();
int read_quick_notes();  // QN: -1 when the user is now in the reader
// Start-up: the reader (substate -1) and the reply entry (substate -2) as
// continuations of the module's input routine.
void register_quick_note_prompts();

// ---- user information --------------------------------------------------------------
int disp_othuser();  // I
int credinfo();      // AI
int quick_user();    // Q
int recent_disp();   // RC

// ---- paging ------------------------------------------------------------------------
int page();     // P, "=p on", "=p off"
int repager();  // PP
// Candidates among the on-line users for a (partial) user id; with
// exact_first an exact id wins at once.  Leaves othusn/othusp/othuap on the
// single candidate when the count is 1.
int how_many(const char *name, int exact_first);
// Splits a page line into the name and the page text.  `name` holds the
// rest of the line from word `index` on; on return it holds the name the
// page is for.  The result is the page text, in the raw input line ("" when
// there is none), and *count the number of users the name fits: 0, 1, more,
// or -1 when several fit and no ':' ends the name.
char *page_parse(char *name, int index, int *count);
// Delivers a page with `text` ("" = none) to the user othusn names: a
// terminal has it injected, a graphical client gets the agent's "page"
// packet, the console (an invisible Sysop) rings within the paging hours.
// The pager's answer is left in the output buffer; true when delivered.
bool page_other(const char *text);
// page_other, its answer sent to the pager.
int try_page(const char *text);
// A page to the user on line with exactly this id (or the console for
// "Sysop"), as P does it; the pager's answer is left in the output buffer.
bool page_by_id(const char *id, const char *text);

// ---- credits ---------------------------------------------------------------------
int transfer_cred();  // XF
int Creds2Days();     // CD and DC

// ---- canned messages -------------------------------------------------------------
// G1..G5 open the confirmation prompt (substate 301, -1); GL lists them (1).
int canned_message_command();
// Start-up: the confirmation prompt (substate 301) as a continuation.
void register_canned_prompt();

// ---- short commands ----------------------------------------------------------------
int td_command();        // TD: the time and date
int exit_command();      // X: 189, then the channel drops (-1)
int password_command();  // PW: the first password prompt (substate 289, -1)
// Start-up: the two password prompts (substates 289, 290) as continuations.
void register_password_prompts();
int ur_command();  // UR text: re-submits "/r text" to the host (-1)
// Replaces the typed line by `line` (cut at INPSIZ-1) and hands it to the
// host's line processing exactly as if the user had typed it (UR, macros).
void resubmit_line(const char *line);

// ---- macros, language, logon message, calendar ------------------------------------
int user_macros();     // M, M0..M9 (run, set, clear), ML (list)
int ChangeLanguage();  // L, L n
int logon_msg();       // LM, LM ?, LM D, LM text
int Calendar();        // CL
