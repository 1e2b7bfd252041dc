// LU: everything the host and the module hold about one account, and the key
// list printer it uses.
#include <cstdio>
#include <cstring>

#include "core/accounts.h"
#include "core/messages.h"
#include "core/options.h"
#include "core/preferences.h"
#include "core/selection_scopes.h"
#include "core/startup.h"
#include "core/units.h"
#include "module_api/host.h"
#include "sysop/sysop_commands.h"

namespace {

constexpr const char *password_mask = "*********";

const char *computer_text(uint8_t system_type)
{
    static const char *const names[] = {"Terminal",  "IBM PC", "Apple Mac",   "Apple ][",
                                        "Commodore", "Atari",  "Radio Shack", "CP/M system"};
    return system_type < sizeof names / sizeof names[0] ? names[system_type] : "NONE";
}

}  // namespace

// Who may see an account's password: a holder of the key of option 47,
// unless option 133 hides passwords from everybody.  The host keeps only
// password hashes, so an account never holds a password to show, and the
// lookup shows the mask even to those the rule allows.
const char *lookup_password_text()
{
    return password_mask;
}

int age_from_birth_date(const char *birth_date)
{
    int month = 0;
    int day = 0;
    int year = 0;
    if (sscanf(birth_date, "%d/%d/%d", &month, &day, &year) != 3) {
        return -1;
    }
    const int date = today();
    const int today_day = date & 0x1F;
    const int today_month = (date >> 5) & 0x0F;
    const int years_since_1980 = (date >> 9) & 0x7F;
    const bool birthday_to_come = today_month < month || (today_month == month && today_day < day);
    // Two-digit years of the twentieth century; past 1999 the left side
    // simply grows beyond 99, so the difference stays right.
    return years_since_1980 + 80 - year - (birthday_to_come ? 1 : 0);
}

void display_keys(const char *name, int is_class)
{
    char list_name[UIDSIZ + 1];
    if (is_class) {
        snprintf(list_name, sizeof list_name, "&%s", name);
    } else {
        stzcpy(list_name, name, sizeof list_name);
    }
    char keys[1024];
    if (getlst(list_name, keys) == 0) {
        return;
    }
    keys[sizeof keys - 1] = '\0';
    int on_line = 0;
    char *key = keys;
    for (char *blank = strchr(key, ' '); blank != nullptr; blank = strchr(key, ' ')) {
        *blank = '\0';
        prf("%-16.16s ", key);
        if (++on_line == 4) {
            prf("\r");
            on_line = 0;
        }
        key = blank + 1;
    }
    prf("%-16.16s\r", key);
}

lookup_texts build_lookup_texts(const account_rec &acct, bool on_line)
{
    lookup_texts t{};
    b2ccpy(t.user_id, acct.user_id, sizeof t.user_id);
    const char *const lines[] = {acct.address_line_1, acct.address_line_2, acct.address_line_3, acct.address_line_4,
                                 acct.address_line_5};
    for (int i = 0; i < 5; ++i) {
        b2ccpy(t.address[i], lines[i], sizeof t.address[i]);
    }
    b2ccpy(t.class_name, acct.class_name, sizeof t.class_name);
    b2ccpy(t.short_line, acct.short_line, sizeof t.short_line);
    b2ccpy(t.birth_date, acct.birth_date, sizeof t.birth_date);
    snprintf(t.credits, sizeof t.credits, "%ld", static_cast<long>(acct.credits));
    snprintf(t.counter_1, sizeof t.counter_1, "%lu", static_cast<unsigned long>(acct.counter_1));
    snprintf(t.counter_2, sizeof t.counter_2, "%lu", static_cast<unsigned long>(acct.counter_2));

    // The host's date and time texts live in static buffers: copy each.
    stzcpy(t.created, ncdate(acct.created_date), sizeof t.created);
    stzcpy(t.last_use, ncdate(acct.last_use_date), sizeof t.last_use);
    bool has_prefs;
    {
        FileScope preferences(preference_file);
        has_prefs = read_user_prefs(t.user_id) != 0;
    }
    snprintf(t.last_seen, sizeof t.last_seen, "%s", nctime(has_prefs ? prefs.last_time : now()));

    stzcpy(t.minutes, karven::core::minutes_text(acct.time_used / 60).c_str(), sizeof t.minutes);

    const class_rec *cls = fndcls(t.class_name);
    if (cls != nullptr && cls->day_limit == -1) {
        stzcpy(t.days, karven::core::unit_text(msg::unlimited), sizeof t.days);
    } else {
        // A class missing from the class file limits nothing we know of:
        // the account's own count is the best answer.
        snprintf(t.days, sizeof t.days, "%u", static_cast<unsigned>(acct.days_left));
    }

    t.age = acct.age;
    if (on_line) {
        const int computed = age_from_birth_date(t.birth_date);
        // A birth date that does not read as one leaves the stored age.
        if (computed >= 0) {
            t.age = computed;
        }
    }
    t.password = lookup_password_text();
    t.computer = computer_text(acct.system_type);
    t.ansi = (acct.ansi_mode & ANSI_CAPABLE) ? "ON" : "OFF";
    t.sex = acct.sex == 'M' ? "Male" : "Female";
    return t;
}

int sysop_lookup()
{
    char id[UIDSIZ];
    if (!karven::sysop::typed_target(id)) {
        return 1;
    }
    account_rec file_copy;
    const account_rec *acct = nullptr;
    const bool on_line = onsys(id) != 0;
    if (on_line) {
        acct = othuap;
    } else if (read_named_account(id, file_copy)) {
        acct = &file_copy;
    }
    if (acct == nullptr) {
        outprf(usrnum);
        return 1;
    }
    lookup_texts t = build_lookup_texts(*acct, on_line);
    // The terminal says it in the reader's language; a client gets the
    // record's own words.
    t.sex = karven::core::unit_text(acct->sex == 'M' ? msg::sex_male : msg::sex_female);
    prfmsg(msg::lookup_heading, t.user_id);
    prfmsg(msg::lookup_fields, t.address[0], t.class_name, t.short_line, t.credits, t.address[1], t.counter_1,
           t.address[2], t.counter_2, t.address[3], t.age, t.address[4], t.password, t.created, t.days, t.last_use,
           t.computer, t.last_seen, t.ansi, t.minutes, t.birth_date, t.sex);
    display_keys(t.user_id, 0);
    prfmsg(msg::lookup_class_keys);
    display_keys(t.class_name, 1);
    // The marks are reported from the account file only; an on-line user is
    // shown from his live copy.
    if (!on_line) {
        if (acct->account_flags & ACF_TAGGED) {
            prfmsg(msg::lookup_tagged);
        }
        if (acct->account_flags & ACF_SUSPENDED) {
            prfmsg(msg::lookup_suspended);
        }
    }
    outprf(usrnum);
    return 1;
}
