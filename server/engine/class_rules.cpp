// What a caller's class allows him on line: minutes per call (the first
// minute limit), minutes per day (the second, against the day's time_used)
// and, with a charge per minute, as many minutes as his credits pay within
// the class's credit limit.  A limit is checked at logon and every second;
// a caller hears how long he has left when 5 minutes or fewer remain and
// again at 1 minute, then why the call ends, and is logged off.
//
// Time on line is measured on the monotonic clock from the logon, not by
// counting ticks, so a loop that ran late (or a clock run fast by a test)
// still counts every second.  A minute's charge is taken when the minute
// is over; a new minute starts only when the credits can pay for it, so
// the balance never passes the credit limit by the host's own charge.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <climits>
#include <cctype>
#include <cstring>
#include <string>
#include <unordered_map>

#include "module_api/services.h"
#include "server/accounts/account_service.h"
#include "server/common/common.h"
#include "server/common/host_messages.h"
#include "server/engine/engine_state.h"

namespace karven::host::engine {

namespace {

constexpr long no_limit = LONG_MAX;
constexpr int first_warning_minutes = 5;

// Every caller's class is looked at every second: a class record read is
// kept for a few seconds, so a board of thousands of callers does not ask
// host.db for each of them each second, and a sysop's change of a class
// still counts within moments.
constexpr long class_kept_ms = 5000;

using KeptClass = EngineState::KeptClass;

std::unordered_map<std::string, KeptClass> &kept_classes()
{
    return engine_state().classes;
}

// fresh: read it now whatever is kept (a logon: the sysop may have just
// changed the class to let him on).
bool class_of(const account_rec &acct, class_rec &out, bool fresh = false)
{
    const long now = monotonic_ms();
    std::string name(acct.class_name, strnlen(acct.class_name, KEYSIZ));
    for (char &ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    auto it = kept_classes().find(name);
    if (fresh || it == kept_classes().end() || now - it->second.read_ms >= class_kept_ms || now < it->second.read_ms) {
        if (kept_classes().size() > 1000) kept_classes().clear();
        const class_rec *cls = fndcls(acct.class_name);
        KeptClass kept;
        kept.found = cls != nullptr;
        if (cls != nullptr) kept.rec = *cls;
        kept.read_ms = now;
        it = kept_classes().insert_or_assign(name, kept).first;
    }
    if (!it->second.found) return false;
    out = it->second.rec;
    return true;
}

bool exempt(bool master_key, const class_rec &cls)
{
    return master_key || (cls.class_flags & class_flag_exempt) != 0;
}

// Seconds left under a minute limit once `used` seconds count against it.
long seconds_left(int limit_minutes, unsigned long used)
{
    if (limit_minutes < 0) return no_limit;
    return static_cast<long>(limit_minutes) * 60 - static_cast<long>(used);
}

// Whole minutes the balance still pays for within the class's credit limit.
long minutes_paid(std::int64_t credits, const class_rec &cls)
{
    if (mmucrr <= 0 || cls.credit_limit < 0) return no_limit;
    const std::int64_t spendable = credits + cls.credit_limit;
    return spendable <= 0 ? 0 : static_cast<long>(spendable / mmucrr);
}

long minutes_up(long seconds)
{
    return (seconds + 59) / 60;
}

// The warning for one limit when `left` (minutes) crossed a threshold since
// the last warning for it.
bool warning_due(long left, int &warned)
{
    if (left == no_limit || left <= 0) return false;
    const int threshold = left <= 1 ? 1 : left <= first_warning_minutes ? first_warning_minutes : 0;
    if (threshold == 0 || (warned != 0 && warned <= threshold)) return false;
    warned = threshold;
    return true;
}

void end_call(int chan, int msgnum, const char *why)
{
    Channel &c = *channel_at(chan);
    spdlog::info("channel {}: {} logged off: {}", chan, log_text(c.acct.user_id), why);
    send_text(chan, host_text(chan, msgnum));
    hang_up_after_flush(chan);
}

void warn(int chan, int one, int many, long minutes)
{
    send_notice(chan, minutes == 1 ? host_text(chan, one) : host_text(chan, many, static_cast<int>(minutes)));
}

void charge_minutes(int chan, Channel &c)
{
    const unsigned long due = c.call_seconds / 60;
    if (mmucrr <= 0) {
        c.minutes_charged = due;
        return;
    }
    while (c.minutes_charged < due) {
        set_current(chan);
        // The minute was on line: it is paid whatever the balance says now.
        if (!dedcrd(mmucrr, 1))
            spdlog::error("channel {}: {}: the charge of minute {} was not stored", chan, log_text(c.acct.user_id),
                          c.minutes_charged + 1);
        ++c.minutes_charged;
    }
}

}  // namespace

void class_rules_logon(Channel &c)
{
    c.logon_ms = monotonic_ms();
    c.day_from = 0;
    c.time_before = c.acct.time_used;
    c.minutes_charged = 0;
    c.call_warned = c.day_warned = c.credit_warned = 0;
}

void class_rules_second(int chan, long now)
{
    Channel &c = *channel_at(chan);
    c.call_seconds = static_cast<unsigned long>(std::max(0L, now - c.logon_ms) / 1000);
    c.rec.call_time = static_cast<uint32_t>(c.call_seconds / 15);
    c.acct.time_used = c.time_before + static_cast<uint32_t>(c.call_seconds - c.day_from);
    if (c.rec.channel_state != CHS_ACTIVE || c.hangup_when_flushed) return;
    class_rec cls{};
    if (!class_of(c.acct, cls) || exempt((c.rec.channel_flags & CHF_SYSOP) != 0, cls)) {
        c.minutes_charged = c.call_seconds / 60;
        return;
    }
    charge_minutes(chan, c);
    if (!c.attached || c.closing) return;
    const long call = seconds_left(cls.first_minute_limit, c.call_seconds);
    const long day = seconds_left(cls.second_minute_limit, c.acct.time_used);
    const long paid = minutes_paid(c.acct.credits, cls);
    if (call <= 0) return end_call(chan, hostmsg::call_time_up, "the call's time is up");
    if (day <= 0) return end_call(chan, hostmsg::day_time_up, "the day's time is used up");
    if (paid <= 0) return end_call(chan, hostmsg::credits_used_up, "the credits are used up");
    // The tightest limit speaks; the others keep their warnings for later.
    if (call <= day && call != no_limit && warning_due(minutes_up(call), c.call_warned))
        warn(chan, hostmsg::call_minute_left, hostmsg::call_minutes_left, minutes_up(call));
    else if (day < call && warning_due(minutes_up(day), c.day_warned))
        warn(chan, hostmsg::day_minute_left, hostmsg::day_minutes_left, minutes_up(day));
    // A minute the credits pay for is paid in full: warnings count whole
    // minutes from the next charge on.
    if (paid != no_limit && warning_due(paid, c.credit_warned))
        warn(chan, hostmsg::credit_minute_left, hostmsg::credit_minutes_left, paid);
}

void class_rules_midnight()
{
    for (int n : channels_in_order()) {
        Channel &c = *channel_at(n);
        if (!c.attached || !c.logged_on) continue;
        c.day_from = static_cast<unsigned long>(std::max(0L, monotonic_ms() - c.logon_ms) / 1000);
        c.time_before = 0;
        c.acct.time_used = 0;
        c.day_warned = 0;
    }
}

void tell_class_notice(int chan)
{
    Channel &c = *channel_at(chan);
    if (const std::optional<ClassMove> moved = take_class_notice(c.acct.user_id)) {
        send_text(chan, host_text(chan, hostmsg::class_moved, moved->from.c_str(), moved->to.c_str()));
        return;
    }
    class_rec cls{};
    if (class_of(c.acct, cls) && cls.day_limit != -1 && c.acct.days_left == 0 && !(c.rec.channel_flags & CHF_SYSOP))
        send_text(chan, host_text(chan, hostmsg::class_days_ran_out,
                                  std::string(cls.name, strnlen(cls.name, KEYSIZ)).c_str()));
}

}  // namespace karven::host::engine

namespace karven::host {

std::string logon_refusal(int chan, const account_rec &account)
{
    class_rec cls{};
    if (!engine::class_of(account, cls, true) || engine::exempt(holds_master_key(account), cls)) return {};
    if (engine::seconds_left(cls.first_minute_limit, 0) <= 0) return host_text(chan, hostmsg::logon_no_call_time);
    if (engine::seconds_left(cls.second_minute_limit, account.time_used) <= 0)
        return host_text(chan, hostmsg::logon_day_used_up);
    const std::optional<CreditBalance> b = credit_balance(account.user_id);
    if (b && engine::minutes_paid(b->paid + b->free, cls) <= 0)
        return host_text(chan, hostmsg::logon_no_credits, static_cast<int>(mmucrr));
    return {};
}

}  // namespace karven::host
