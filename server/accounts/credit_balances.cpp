// Credits: a paid and a free balance per account, in the credits table.  The
// record's credits field (and that of every on-line copy) is their sum,
// written in the same transaction, so no half-done change creates or loses
// credits.  The balance fits in 32 bits; free credits never go below zero.
#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

#include "module_api/services.h"
#include "server/accounts/account_service.h"
#include "server/accounts/store.h"
#include "server/accounts/accounts_state.h"
#include "server/common/common.h"

long mmucrr = 0;

using namespace karven::host::accounts;
using karven::host::log_text;

namespace {

constexpr std::int64_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();
// No single amount can move a 32-bit balance further than this.
constexpr std::int64_t kMaxAmount = kMax32 - kMin32;

enum class Change { ok, no_account, refused, overflow, failed };

// Applies fn to the account's balance in one transaction; fn returns false
// to refuse.  On success every in-memory copy gets the new sum.
Change change_balance(const char *caller, const std::string &id, const std::function<bool(Store::Balance &)> &fn)
{
    Store *s = store_for(caller);
    if (s == nullptr) return Change::failed;
    std::int64_t total = 0;
    {
        Store::Transaction tx(*s);
        account_rec rec;
        std::int64_t pos = 0;
        if (!s->read_account(id, rec, &pos)) return Change::no_account;
        Store::Balance b = s->balance(id).value_or(Store::Balance{});
        if (!fn(b)) return Change::refused;
        total = b.paid + b.free;
        if (total < kMin32 || total > kMax32) return Change::overflow;
        rec.credits = static_cast<std::int32_t>(total);
        bool ok = s->query("INSERT OR REPLACE INTO credits(user_id, paid, free) VALUES (?1, ?2, ?3)")
                      .bind(1, id_of(rec))
                      .bind(2, b.paid)
                      .bind(3, b.free)
                      .run() &&
                  s->write_account_at(pos, rec);
        if (!ok || !tx.commit()) {
            spdlog::error("{}: credits of {} not changed", caller, log_text(id));
            return Change::failed;
        }
    }
    for_each_online_copy(id, [&](account_rec &copy, int) { copy.credits = static_cast<std::int32_t>(total); });
    return Change::ok;
}

// An amount as modules pass it: decimal text, blanks around allowed.
bool parse_amount(const char *text, std::int64_t &out)
{
    if (text == nullptr) return false;
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (end == text || errno == ERANGE) return false;
    while (*end == ' ') ++end;
    if (*end != '\0') return false;
    out = v;
    return true;
}

// How far below zero the current user's class lets his balance go:
// credit_limit credits, none at 0, without end at -1 (nullopt).  A user
// whose class is gone may not go below zero.
std::optional<std::int64_t> debt_allowed(Store &s)
{
    class_rec cls{};
    if (usaptr == nullptr || !s.read_class(field_text(usaptr->class_name, KEYSIZ), cls)) return 0;
    if (cls.credit_limit == -1) return std::nullopt;
    return std::max<std::int64_t>(cls.credit_limit, 0);
}

bool within_limit(Store &s, std::int64_t total_after)
{
    const std::optional<std::int64_t> debt = debt_allowed(s);
    return !debt || total_after >= -*debt;
}

Store::Balance current_balance(const char *caller)
{
    Store *s = store_for(caller);
    if (s == nullptr || usaptr == nullptr) return {};
    return s->balance(id_of(*usaptr)).value_or(Store::Balance{});
}

int deduct(const char *caller, long amount, bool paid_only, int force)
{
    if (usaptr == nullptr || amount < 0) return 0;  // a deduction never adds
    if (amount == 0) return 1;
    if (amount > kMaxAmount) return 0;
    const std::int64_t a = amount;
    Store *s = store_for(caller);
    if (s == nullptr) return 0;
    Change c = change_balance(caller, id_of(*usaptr), [&](Store::Balance &b) {
        // Free credits go first: paid ones were bought and last longer.
        std::int64_t from_free = paid_only ? 0 : std::min(std::max<std::int64_t>(b.free, 0), a);
        std::int64_t from_paid = a - from_free;
        if (!force && paid_only && b.paid < from_paid) return false;
        if (!force && !paid_only && !within_limit(*s, b.paid + b.free - a)) return false;
        b.free -= from_free;
        b.paid -= from_paid;
        return true;
    });
    return c == Change::ok ? 1 : 0;
}

// Adds a posted amount to the paid or free balance (a negative amount takes
// away; free credits stay at zero or more).
Change post_amount(const char *caller, const char *userid, std::int64_t amount, bool paid)
{
    return change_balance(caller, field_text(userid, UIDSIZ), [&](Store::Balance &b) {
        if (paid) {
            b.paid += amount;
            return true;
        }
        if (b.free + amount < 0) return false;
        b.free += amount;
        return true;
    });
}

// The posting notice for a user on line, and his copies' credits refreshed.
void report_posting(int chan, account_rec *acct, std::int64_t amount, bool paid)
{
    if (acct == nullptr) return;
    const std::string id = id_of(*acct);
    Store *s = store_for("saycrd");
    if (s != nullptr) {
        Store::Balance b = s->balance(id).value_or(Store::Balance{});
        for_each_online_copy(
            id, [&](account_rec &copy, int) { copy.credits = static_cast<std::int32_t>(b.paid + b.free); });
    }
    if (karven::host::accounts_state().credit_notice) karven::host::accounts_state().credit_notice(chan, amount, paid);
}

}  // namespace

void karven::host::set_credit_notice(CreditNotice notice)
{
    karven::host::accounts_state().credit_notice = std::move(notice);
}

std::optional<karven::host::CreditBalance> karven::host::credit_balance(const std::string &id)
{
    Store *s = store_for("credit_balance");
    if (s == nullptr || !s->account_exists(id)) return std::nullopt;
    Store::Balance b = s->balance(id).value_or(Store::Balance{});
    return CreditBalance{static_cast<long>(b.paid), static_cast<long>(b.free)};
}

extern "C" {

int tstcrd(long amount)
{
    if (amount <= 0) return 1;
    Store *s = store_for("tstcrd");
    if (s == nullptr || usaptr == nullptr) return 0;
    Store::Balance b = current_balance("tstcrd");
    return within_limit(*s, b.paid + b.free - amount) ? 1 : 0;
}

int crdbal(long *paid, long *free_credits)
{
    Store *s = store_for("crdbal");
    if (s == nullptr || usaptr == nullptr || paid == nullptr || free_credits == nullptr) return 0;
    const std::optional<Store::Balance> b = s->balance(id_of(*usaptr));
    // An account without a row in the credits table has none of either.
    *paid = b ? static_cast<long>(b->paid) : 0;
    *free_credits = b ? static_cast<long>(b->free) : 0;
    return 1;
}

int rtstcrd(long amount)
{
    if (amount <= 0) return 1;
    return current_balance("rtstcrd").paid >= amount ? 1 : 0;
}

int dedcrd(long amount, int force)
{
    return deduct("dedcrd", amount, false, force);
}

int rdedcrd(long amount, int force)
{
    return deduct("rdedcrd", amount, true, force);
}

int addcrd(const char *userid, const char *amount, int paid)
{
    std::int64_t a = 0;
    if (userid == nullptr || !parse_amount(amount, a) || a > kMaxAmount || a < -kMaxAmount) {
        spdlog::error("addcrd: amount \"{}\" is not a number of credits", amount ? amount : "");
        return 0;
    }
    return post_amount("addcrd", userid, a, paid != 0) == Change::ok ? 1 : 0;
}

int crdusr(const char *userid, const char *amount, int paid, int notify)
{
    std::int64_t a = 0;
    if (userid == nullptr || !parse_amount(amount, a)) return CRD_NOT_STORED;
    if (a > kMaxAmount || a < -kMaxAmount) return CRD_OVERFLOW;
    switch (post_amount("crdusr", userid, a, paid != 0)) {
    case Change::ok:
        break;
    case Change::no_account:
        return CRD_NO_ACCOUNT;
    case Change::overflow:
    case Change::refused:  // free credits would go below zero
        return CRD_OVERFLOW;
    default:
        return CRD_NOT_STORED;
    }
    if (notify) {
        const std::string id = field_text(userid, UIDSIZ);
        for (int n = 0; n < nterms; ++n) {
            channel_rec *c = usroff(n);
            account_rec *acct = uacoff(n);
            if (c != nullptr && acct != nullptr && c->channel_state >= CHS_LOGON && same_id(id_of(*acct), id)) {
                report_posting(n, acct, a, paid != 0);
            }
        }
    }
    return 1;
}

void saycrd(const char *amount, int paid)
{
    std::int64_t a = 0;
    if (!parse_amount(amount, a)) {
        spdlog::error("saycrd: amount \"{}\" is not a number of credits", amount ? amount : "");
        return;
    }
    if (othusn < 0 || othusn >= nterms) return;
    account_rec *acct = othuap != nullptr ? othuap : uacoff(othusn);
    report_posting(othusn, acct, a, paid != 0);
}

}  // extern "C"
