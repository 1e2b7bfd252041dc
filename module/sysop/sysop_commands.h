// Handlers of the sysop commands, and the routines
// the client agent shares with them.
//
// Handlers take no arguments: the line is in the host's parsed-input globals
// (margc, margv, input), the caller in usrnum/usrptr/usaptr.  The dispatcher
// has tested the caller's key for the command.  Every handler returns 1
// (handled).
#pragma once

#include <cstdint>
#include <string>

#include "module_api/host.h"

// ---- account actions (sysop/account_actions.cpp) ---------------------------------
int delete_user();   // DL: tag an account for deletion, or untag it
int suspend_user();  // SU: suspend an account, or reinstate it
int kill_user();     // KL: drop an on-line user's channel
int UnbusyUser();    // UB: clear an on-line user's busy mark

// ---- lookup (sysop/lookup.cpp) -------------------------------------------------------
int sysop_lookup();  // LU
// Prints the key list of a user (is_class 0) or of a class (nonzero) into the
// output buffer, at most four keys a line, every line ended.  Nothing when
// the list is empty.
void display_keys(const char *name, int is_class);
// Age in years today of someone born on `birth_date` ("MM/DD/YY", a year of
// the twentieth century); -1 when the text does not hold three numbers.
int age_from_birth_date(const char *birth_date);
// The password text of LU and of the client lookup: always the mask (the
// rule of options 47 and 133 is in lookup.cpp).
const char *lookup_password_text();
// The field texts of a lookup of `acct` (on_line: it is the live copy of an
// on-line user, whose age is computed from the birth date).
struct lookup_texts {
    char user_id[UIDSIZ];
    char address[5][31];
    char class_name[KEYSIZ + 1];
    char short_line[17];
    char credits[16];
    char counter_1[16];
    char counter_2[16];
    int age;
    const char *password;
    char created[16];
    char days[16];
    char last_use[16];
    const char *computer;
    char last_seen[16];
    const char *ansi;
    char minutes[32];
    char birth_date[10];
    const char *sex;
};
lookup_texts build_lookup_texts(const account_rec &acct, bool on_line);

// ---- keys, classes, postings (sysop/keys_classes.cpp) --------------------------------
int giveuser_key();       // KY
int switch_class();       // SW
int post_to_user();       // PS
int post_days_to_user();  // PD

// ---- invisibility, statistics, chat monitor (sysop/monitor.cpp) --------------------------
int invis_toggle();  // IV
// The current user's invisible mark in his preference record (the file's
// current record, in `prefs`, written whole) and in his stored account, from
// which the next logon restores the live mark: both are stored, or neither
// (false).  The live marks are the caller's to change once this is true.
bool store_invisibility(bool on);
int system_stats();   // ST
int disp_glo_chat();  // CH
// The nine figures of the statistics display, in the order message 261 takes.
struct usage_figures {
    std::string hours_since;   // hours of use since the snapshot, rounded
    std::string hours_total;   // hours of use in all, rounded
    std::string counts_since;  // the hourly counts since the snapshot
    std::string count_1;
    std::string count_3;
    std::string count_4_since;
    std::string count_4;
    int32_t count_2;
    int32_t count_2_since;
};
usage_figures compute_usage_figures();

// ---- shared by these handlers (sysop/account_actions.cpp) ----------------------------
namespace karven::sysop {
// The target user id of DL, SU, KL, UB and LU: the typed line after the
// command word and one separator, exactly as typed (blanks are part of ids).
// With no target, or one longer than a user id can be, shows the command's
// help and returns false.  Leaves `input` restored to the raw line.
bool typed_target(char (&id)[UIDSIZ]);
// The usual audit pair: `target_format` with the target's id, then
// "Action by ->%s" with the acting user's id, both under `caption`.
void audit_pair(const char *caption, const char *target_format, const char *target);
// The acting user's id (the head of the caller's on-line account).
const char *actor();
// The work of DL and SU on the account `id`: the flag is set (an on-line
// user is disconnected) or cleared, with its messages in the output buffer
// (nothing is sent) and its audit entries.
enum class FlagChange { no_account, set, cleared, refused, not_stored };
FlagChange toggle_deletion_tag(const char *id);
FlagChange toggle_suspension(const char *id);

// The stored changes of KY, SW, PS and PD and of the client requests that
// do the same, each one host transaction with its audit entries (written
// while option 104 asks for them): true when all of it is stored.
// A key given to (or removed from) the account `id`; its audit entry names
// the account as `shown_id`.
bool store_key_change(const char *id, const char *shown_id, const char *key, bool removal);
bool class_exists(const char *class_name);
// acct, read from the account file, into class_name with `days` days left.
bool store_class_switch(account_rec &acct, const char *class_name, long days);
// `amount` (decimal text) paid or free credits for the account `id`.
bool store_credit_posting(const char *id, const char *amount, bool paid);
// `days` (negative: taken away) for acct; out_of_range, with nothing
// stored, when the sum leaves what days_left can hold.
enum class DaysPosting { stored, out_of_range, not_stored };
DaysPosting store_days_posting(account_rec &acct, int days);
// Drops the channel of the on-line user `id` with the audit entries of KL
// and message 222 in the output buffer; false when he is not on line.
bool kill_on_line_user(const char *id);
// Clears the live busy mark of the on-line user `id` with message 144, or
// formats message 145 and returns false when he is not on line.
bool unbusy_on_line_user(const char *id);
// Message 261 with the nine figures, into the output buffer.
void format_usage_figures();
// The host's hourly tables summed over their rows (the days of the week), per
// hour of the day: in all and since the snapshot, as ST counts them. Use is in
// minutes so that a year of many channels still fits a signed 32-bit cell.
struct hourly_usage {
    int32_t calls[24];
    int32_t minutes[24];
    int32_t calls_since[24];
    int32_t minutes_since[24];
};
hourly_usage compute_hourly_usage();
}  // namespace karven::sysop
