// The sysop requests: each one does what the sysop command of the same
// letters does, through the same routines (sysop/sysop_commands.h), and
// answers the client with the messages produced or a text of its own.
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent/cs_common.h"
#include "agent/cs_handlers.h"
#include "core/accounts.h"
#include "core/amounts.h"
#include "core/messages.h"
#include "core/options.h"
#include "module_api/host.h"
#include "sysop/sysop_commands.h"

using karven::agent::error_text;
using karven::agent::payload_text;
using karven::agent::user_not_found;
using karven::agent::write_text;

namespace {

constexpr char separator[] = {CS_FIELD_SEPARATOR, '\0'};
constexpr int key_fields = 3;
// post_credits_record: 16-bit kind, two bytes of padding, 32-bit amount.
constexpr size_t posting_amount_at = 4;
constexpr size_t posting_record_size = 8;
constexpr int16_t posting_paid = 1;
constexpr size_t number_text_size = 24;

int read_text()
{
    return rsp2read(nullptr, CS_TEXT_LENGTH, rsptmp, nullptr);
}

// rsptmp gets the fields, each but the last followed by the separator; a
// reply past the buffer is cut at its end.
void join_fields(const char *const *fields, int count)
{
    size_t used = 0;
    for (int i = 0; i < count && used + 1 < RSPSIZ; ++i) {
        if (i > 0) rsptmp[used++] = CS_FIELD_SEPARATOR;
        for (const char *c = fields[i]; *c != '\0' && used + 1 < RSPSIZ; ++c) rsptmp[used++] = *c;
    }
    rsptmp[used] = '\0';
}

// The target id of a request, refused when longer than an id can be.
bool usable_id(const char *id)
{
    return id != nullptr && std::strlen(id) < UIDSIZ;
}

bool read_target(const char *id, account_rec &acct)
{
    return usable_id(id) && read_account(id, acct);
}

}  // namespace

const fda_entry cs_posting_record_fda[] = {
    {CS_FDA_INT16, 1, 0, 0}, {CS_FDA_INT32, 1, posting_amount_at, 0}, {CS_FDA_END, 0, 0, 0}};
// The kind's names are its values: 1 paid, anything else free.
const cs_field cs_posting_record_fields[] = {
    {.name = "kind", .kind = CS_FIELD_CHOICE, .offset = 0, .size = 2, .choices = "free|paid"},
    {.name = "amount", .kind = CS_FIELD_INT, .offset = posting_amount_at, .size = 4},
    {}};

int cs_sysop_lookup(const char *id)
{
    account_rec file_copy;
    const account_rec *acct = nullptr;
    const bool on_line = usable_id(id) && onsys(id) != 0;
    if (on_line)
        acct = othuap;
    else if (read_target(id, file_copy))
        acct = &file_copy;
    if (acct == nullptr) {
        stzcpy(rsptmp, user_not_found, RSPSIZ);
        return read_text();
    }
    const lookup_texts t = build_lookup_texts(*acct, on_line);
    char age[number_text_size];
    std::snprintf(age, sizeof age, "%d", t.age);
    const char *fields[] = {t.user_id,   t.address[0], t.class_name, t.short_line, t.credits,  t.address[1],
                            t.counter_1, t.address[2], t.counter_2,  t.address[3], age,        t.address[4],
                            t.password,  t.created,    t.days,       t.last_use,   t.computer, t.last_seen,
                            t.ansi,      t.minutes,    t.birth_date, t.sex,        "",         ""};
    constexpr int on_line_fields = 22;
    if (!on_line) {
        fields[on_line_fields] = (acct->account_flags & ACF_TAGGED) ? "Tagged for deletion" : "";
        fields[on_line_fields + 1] = (acct->account_flags & ACF_SUSPENDED) ? "Tagged for suspension" : "";
    }
    join_fields(fields, on_line ? on_line_fields : on_line_fields + 2);
    return read_text();
}

int cs_get_keys(const char *id, int which)
{
    rsptmp[0] = '\0';
    account_rec acct;
    if (read_target(id, acct)) {
        char name[UIDSIZ + 1];
        if (which == 0)
            b2ccpy(name, acct.user_id, UIDSIZ);
        else
            b2ccpy(name, acct.class_name, KEYSIZ + 1);
        char list_name[UIDSIZ + 2];
        std::snprintf(list_name, sizeof list_name, "%s%s", which == 0 ? "" : "&", name);
        char keys[1024];
        if (getlst(list_name, keys) != 0) {
            keys[sizeof keys - 1] = '\0';
            stzcpy(rsptmp, keys, RSPSIZ);
        }
    }
    return read_text();
}

int cs_system_stats()
{
    if (!hasmkey(opt::key_stats)) return rejectreq();
    karven::sysop::format_usage_figures();
    return r2rprf(nullptr);
}

namespace {
using karven::sysop::hourly_usage;
const fda_entry hours_layout[] = {{CS_FDA_INT32, 24, offsetof(hourly_usage, calls), 0},
                                  {CS_FDA_INT32, 24, offsetof(hourly_usage, minutes), 0},
                                  {CS_FDA_INT32, 24, offsetof(hourly_usage, calls_since), 0},
                                  {CS_FDA_INT32, 24, offsetof(hourly_usage, minutes_since), 0},
                                  {CS_FDA_END, 0, 0, 0}};
const cs_field hours_fields[] = {
    {.name = "calls", .kind = CS_FIELD_INT, .offset = offsetof(hourly_usage, calls), .size = 4, .count = 24},
    {.name = "minutes", .kind = CS_FIELD_INT, .offset = offsetof(hourly_usage, minutes), .size = 4, .count = 24},
    {.name = "calls_since_snapshot",
     .kind = CS_FIELD_INT,
     .offset = offsetof(hourly_usage, calls_since),
     .size = 4,
     .count = 24},
    {.name = "minutes_since_snapshot",
     .kind = CS_FIELD_INT,
     .offset = offsetof(hourly_usage, minutes_since),
     .size = 4,
     .count = 24},
    {}};
}  // namespace

int register_hours_fields()
{
    return register_fields(hours_layout, hours_fields);
}

int cs_hourly_stats()
{
    if (!hasmkey(opt::key_stats)) return rejectreq();
    using karven::sysop::hourly_usage;
    const hourly_usage h = karven::sysop::compute_hourly_usage();
    return rsp2read(nullptr, sizeof h, &h, hours_layout);
}

int cs_giveuser_key(const char *payload, unsigned length)
{
    char text[RSPSIZ];
    payload_text(payload, length, 0, text, sizeof text);
    if (itemcntd(text, separator) < key_fields) return write_text(0, error_text);
    char id[UIDSIZ + 1];
    stzcpy(id, itemidxd(text, 0, separator), sizeof id);
    char key[KEYSIZ + 1];
    stzcpy(key, itemidxd(text, 1, separator), sizeof key);
    const bool removal = std::atol(itemidxd(text, 2, separator)) != 0;
    // A name longer than a key or an id would be cut into another one.
    if (std::strlen(id) >= UIDSIZ || key[0] == '\0' || std::strlen(key) >= KEYSIZ) return write_text(0, error_text);
    for (char *c = key; *c != '\0'; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    account_rec acct;
    if (!read_account(id, acct)) return write_text(0, error_text);
    if (!karven::sysop::store_key_change(id, id, key, removal)) return write_text(0, error_text);
    std::snprintf(rsptmp, RSPSIZ, removal ? "Key %s removed from %s" : "Key %s added to %s", key, id);
    return rsp2write(1, CS_TEXT_LENGTH, rsptmp, nullptr);
}

int cs_unbusy(const char *id)
{
    if (!hasmkey(opt::key_unbusy)) return rejectreq();
    if (!usable_id(id)) return write_text(0, error_text);
    return r2wprf(karven::sysop::unbusy_on_line_user(id) ? 1 : 0);
}

namespace {

int flag_change_answer(karven::sysop::FlagChange outcome)
{
    switch (outcome) {
    case karven::sysop::FlagChange::set:
    case karven::sysop::FlagChange::cleared:
        return r2wprf(1);
    case karven::sysop::FlagChange::refused:
    case karven::sysop::FlagChange::not_stored:
        return r2wprf(0);
    case karven::sysop::FlagChange::no_account:
        break;
    }
    // The command's message about a missing account is the terminal's.
    clrprf();
    return write_text(0, error_text);
}

}  // namespace

int cs_suspend(const char *id)
{
    if (!hasmkey(opt::key_suspend)) return rejectreq();
    if (!usable_id(id)) return write_text(0, error_text);
    return flag_change_answer(karven::sysop::toggle_suspension(id));
}

int cs_delete(const char *id)
{
    if (!hasmkey(opt::key_delete_user)) return rejectreq();
    if (!usable_id(id)) return write_text(0, error_text);
    return flag_change_answer(karven::sysop::toggle_deletion_tag(id));
}

int cs_kill(const char *id)
{
    if (!hasmkey(opt::key_kill_user)) return rejectreq();
    if (!usable_id(id) || !karven::sysop::kill_on_line_user(id)) return write_text(0, error_text);
    return r2wprf(1);
}

int cs_post_days(const char *id, const char *payload, unsigned length)
{
    if (!hasmkey(opt::key_post_days)) return rejectreq();
    char text[number_text_size];
    payload_text(payload, length, 0, text, sizeof text);
    long days = 0;
    // The days a sysop types after PD and those a client sends obey one rule.
    if (!karven::core::typed_amount(text, -karven::core::most_days, karven::core::most_days, days))
        return write_text(0, error_text);
    account_rec acct;
    if (!read_target(id, acct)) {
        prfmsg(msg::no_such_user);
        return r2wprf(0);
    }
    switch (karven::sysop::store_days_posting(acct, static_cast<int>(days))) {
    case karven::sysop::DaysPosting::stored:
        prfmsg(msg::days_posted, id, static_cast<int>(days));
        return r2wprf(1);
    case karven::sysop::DaysPosting::out_of_range:
        prfmsg(msg::days_out_of_range, id, static_cast<int>(acct.days_left));
        return r2wprf(0);
    case karven::sysop::DaysPosting::not_stored:
        break;
    }
    prfmsg(msg::change_not_stored);
    return r2wprf(0);
}

int cs_post_credits(const char *id, const void *payload, unsigned length)
{
    if (!hasmkey(opt::key_post_credits)) return rejectreq();
    if (payload == nullptr || length < posting_record_size) return write_text(0, error_text);
    int16_t kind = 0;
    int32_t amount = 0;
    std::memcpy(&kind, payload, sizeof kind);
    std::memcpy(&amount, static_cast<const char *>(payload) + posting_amount_at, sizeof amount);
    account_rec acct;
    if (!read_target(id, acct)) {
        prfmsg(msg::no_such_user);
        return r2wprf(0);
    }
    const bool paid = kind == posting_paid;
    char amount_text[number_text_size];
    stzcpy(amount_text, l2as(amount), sizeof amount_text);
    if (!karven::sysop::store_credit_posting(acct.user_id, amount_text, paid)) {
        prfmsg(msg::change_not_stored);
        return r2wprf(0);
    }
    if (onsys(acct.user_id)) saycrd(amount_text, paid ? 1 : 0);
    prfmsg(paid ? msg::paid_posted : msg::free_posted, id, amount_text);
    return r2wprf(1);
}

int cs_switch_class(const char *id, const char *payload, unsigned length)
{
    if (!hasmkey(opt::key_switch_class)) return rejectreq();
    char class_name[KEYSIZ + 1];
    payload_text(payload, length, 0, class_name, sizeof class_name);
    // A name longer than a class name would be cut into another class.
    if (std::strlen(class_name) >= KEYSIZ || !karven::sysop::class_exists(class_name)) {
        prfmsg(msg::no_such_class, class_name);
        return r2wprf(0);
    }
    account_rec acct;
    if (!read_target(id, acct)) {
        prfmsg(msg::no_such_user);
        return r2wprf(0);
    }
    // A client's switch always keeps the days left.
    if (!karven::sysop::store_class_switch(acct, class_name, acct.days_left)) {
        prfmsg(msg::change_not_stored);
        return r2wprf(0);
    }
    prfmsg(msg::class_switched, id, class_name);
    return r2wprf(1);
}
