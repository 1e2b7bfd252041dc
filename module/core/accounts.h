// The accounts commands name: the user id a command's words give, and the
// record of the host's account file it names.  Every command that names a
// user reads the account through read_named_account, so an unknown id gets
// the same answer from each of them.
#pragma once

#include "module_api/host.h"

// The target user id of KY, SW, PS, PD and XF: words first..margc-1 of the
// parsed line joined with one blank each.  With fewer words than `first` + 1,
// or an id longer than a user id can be, shows the command's help and
// returns false.
bool joined_target(int first, char (&id)[UIDSIZ]);
// Reads the account of `userid` from the host's account file into `acct`;
// false when there is none.  rewrite_account then writes it back.
bool read_account(const char *userid, account_rec &acct);
// read_account for an id the user typed: when there is no such account,
// message 258 goes into the output buffer (nothing is sent) and the result
// is false.
bool read_named_account(const char *userid, account_rec &acct);
// False when the account file did not store it.
[[nodiscard]] bool rewrite_account(const account_rec &acct);

// The one length rule of a new password, for the PW prompts and the client
// request alike: 3 to 9 characters.
bool password_length_ok(const char *password);
// Writes a new password into the account of `userid`; the host takes it out
// of the record off its main loop, keeps nothing but its hash and reports
// with a status event (STS_PASSWORD_*) whether the hash is stored.  True when
// the change is on its way; false when there is no such account or the
// account file did not take it.
[[nodiscard]] bool store_new_password(const char *userid, const char *password);

// Makes `writes` (host writes that belong together, such as an account's
// change and its audit entries) one host transaction: true when all of it is
// stored; false, with none of it stored, when `writes` returns false or the
// host could not store it.
template <typename Writes>
bool store_together(Writes writes)
{
    if (!bgntrx()) return false;
    if (!writes()) {
        rbktrx();
        return false;
    }
    return cmttrx() != 0;
}
