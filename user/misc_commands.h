// Handlers of the canned messages (G1..G5, GL), the short commands (TD, X,
// PW, UR), the macros (M, M0..M9, ML), the language (L), the logon message
// (LM) and the calendar (CL), and the routine the module's input routine
// calls to deliver a confirmed canned message.
//
// Handlers take no arguments: the line is in the host's parsed-input globals
// (margc, margv, input), the user in usrnum/usrptr/usaptr.  Results to the
// dispatcher: 1 handled; -1 handled and the user moved into one of the
// module's prompts, the line re-submitted to the host, or the channel asked
// to drop.
#pragma once

// ---- canned messages -------------------------------------------------------------
// G1..G5 open the confirmation prompt (substate 301, -1); GL lists them (1).
int canned_message_command();
// Substate 301, answer "Y": delivers canned message canned_index + 1 to
// target_userid, tests and takes the cost, answers the sender.  Returns 0.
int send_canned_message();
// Shows the confirmation prompt of the pending canned message again (message
// 301 with its number and cost): for any answer but "Y", "N" and "x".
void show_canned_confirmation();

// ---- short commands ----------------------------------------------------------------
int td_command();        // TD: the time and date
int exit_command();      // X: 189, then the channel drops (-1)
int password_command();  // PW: the first password prompt (substate 289, -1)
int ur_command();        // UR text: re-submits "/r text" to the host (-1)
// Replaces the typed line by `line` (cut at INPSIZ-1) and hands it to the
// host's line processing exactly as if the user had typed it (UR, macros).
void resubmit_line(const char *line);

// ---- macros, language, logon message, calendar ------------------------------------
int user_macros();     // M, M0..M9 (run, set, clear), ML (list)
int ChangeLanguage();  // L, L n
int logon_msg();       // LM, LM ?, LM D, LM text
int Calendar();        // CL
