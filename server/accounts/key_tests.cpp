// Keys and classes as modules see them.  A user holds a key when his account
// holds it, when his class holds it, or when he holds the master key.
#include <spdlog/spdlog.h>

#include <cstring>
#include <string_view>

#include "module_api/services.h"
#include "server/accounts/account_service.h"
#include "server/accounts/accounts_state.h"
#include "server/accounts/store.h"
#include "server/common/common.h"

using namespace karven::host::accounts;
using karven::host::log_text;

namespace {

// Module buffers as well as the channels' copies pass here; a board's worth
// of them and more is let go at once.
constexpr std::size_t most_copies = 65536;

// Whole fields, the bytes after the end of the text included: a copy whose
// unused bytes changed is only asked again, never answered wrongly.
bool same_field(const char *kept, const char *field, std::size_t size)
{
    return std::memcmp(kept, field, size) == 0;
}

// The key test for an in-memory copy: its own id and its class as the copy
// has them (the host keeps an on-line copy's class current).  The fields are
// looked at where they lie, not copied into strings first.
int copy_holds(const account_rec *acct, const char *key)
{
    Store *s = store_for("key test");
    if (s == nullptr || acct == nullptr || key == nullptr) return 0;
    const std::size_t key_length = strnlen(key, KEYSIZ);
    const bool keep = !s->keys_changing() && key_length < KEYSIZ;
    karven::host::AccountsState::CopyKeyAnswers *memo = nullptr;
    char padded[KEYSIZ] = {};
    if (keep) {
        std::memcpy(padded, key, key_length);
        karven::host::AccountsState &state = karven::host::accounts_state();
        if (state.last_copy == acct) {
            memo = state.last_answers;
        } else {
            if (state.copy_key_answers.size() >= most_copies) state.forget_copy_key_answers();
            memo = &state.copy_key_answers[acct];
            state.last_copy = acct;
            state.last_answers = memo;
        }
        if (memo->version != s->key_version() || !same_field(memo->id, acct->user_id, UIDSIZ) ||
            !same_field(memo->class_name, acct->class_name, KEYSIZ)) {
            memo->version = s->key_version();
            std::memcpy(memo->id, acct->user_id, UIDSIZ);
            std::memcpy(memo->class_name, acct->class_name, KEYSIZ);
            memo->count = memo->next = 0;
        }
        for (std::size_t i = 0; i < memo->count; ++i)
            if (std::memcmp(memo->answers[i].key, padded, KEYSIZ) == 0) return memo->answers[i].holds ? 1 : 0;
    }
    const std::string_view id(acct->user_id, strnlen(acct->user_id, sizeof acct->user_id));
    const std::string_view class_name(acct->class_name, strnlen(acct->class_name, KEYSIZ));
    const bool holds = s->holds_key(id, class_name, key);
    if (memo != nullptr) {
        std::size_t at = memo->count;
        if (at < memo->answers.size()) {
            ++memo->count;
        } else {
            at = memo->next;
            memo->next = (memo->next + 1) % memo->answers.size();
        }
        karven::host::AccountsState::CopyKeyAnswers::Answer &a = memo->answers[at];
        std::memcpy(a.key, padded, KEYSIZ);
        a.holds = holds;
    }
    return holds ? 1 : 0;
}

}  // namespace

extern "C" {

int haskey(const char *key)
{
    return copy_holds(usaptr, key);
}

int uhskey(const char *userid, const char *key)
{
    if (userid == nullptr || key == nullptr) return 0;
    return karven::host::account_holds_key(field_text(userid, UIDSIZ), key) ? 1 : 0;
}

int othkey(const char *key)
{
    return copy_holds(othuap, key);
}

int gen_haskey(const char *key, int chan, struct account_rec *acct)
{
    if (acct == nullptr && chan >= 0 && chan < nterms) acct = uacoff(chan);
    return copy_holds(acct, key);
}

int stdchk(const char *key)
{
    if (usrptr == nullptr || usrptr->channel_state != CHS_ACTIVE) return 0;
    return haskey(key);
}

}  // extern "C"

namespace {

// Gives (or takes) a key of an account; an on-line holder's sysop flag follows.
int change_key(const char *caller, const char *userid, const char *key, bool give)
{
    Store *s = store_for(caller);
    if (s == nullptr || userid == nullptr || key == nullptr) return 0;
    std::string id = field_text(userid, UIDSIZ);
    if (give && !valid_name(key)) {
        spdlog::error("givkey: key \"{}\" for {}: not one word of 1 to 15 characters", log_text(key), log_text(id));
        return 0;
    }
    if (!s->account_exists(id)) return 0;
    Store::Transaction tx(*s);
    const MasterKeyKept master_key_kept(*s);
    Query q = give ? s->query("INSERT OR IGNORE INTO user_keys(user_id, key) VALUES (?1, ?2)")
                   : s->query("DELETE FROM user_keys WHERE user_id = ?1 AND key = ?2");
    if (!q.bind(1, id).bind(2, key).run()) return 0;
    if (master_key_kept.lost()) {
        spdlog::error("{}: {}", caller, karven::host::last_master_key_refusal(id, "the key stays"));
        return 0;
    }
    if (!tx.commit()) return 0;
    refresh_sysop_flag(id);
    return 1;
}

}  // namespace

extern "C" {

int givkey(const char *userid, const char *key)
{
    return change_key("givkey", userid, key, true);
}

int rmvkey(const char *userid, const char *key)
{
    return change_key("rmvkey", userid, key, false);
}

int lastmk(const char *userid)
{
    if (userid == nullptr) return 0;
    return karven::host::last_master_key_holder(field_text(userid, UIDSIZ)) ? 1 : 0;
}

int getlst(const char *list_name, char *buf)
{
    constexpr std::size_t kBufSize = 1024;
    if (buf == nullptr) return 0;
    buf[0] = '\0';
    Store *s = store_for("getlst");
    if (s == nullptr || list_name == nullptr) return 0;
    const bool is_class = list_name[0] == '&';
    Query q = is_class ? s->query("SELECT key FROM class_keys WHERE class_name = ?1 ORDER BY rowid")
                       : s->query("SELECT key FROM user_keys WHERE user_id = ?1 ORDER BY rowid");
    q.bind(1, is_class ? list_name + 1 : list_name);
    std::string out;
    while (q.row()) {
        std::string key = q.text(0);
        std::size_t needed = out.size() + (out.empty() ? 0 : 1) + key.size();
        if (needed >= kBufSize) {
            spdlog::warn("getlst {}: list longer than {} bytes, cut", log_text(list_name), kBufSize - 1);
            break;
        }
        if (!out.empty()) out += ' ';
        out += key;
    }
    std::memcpy(buf, out.c_str(), out.size() + 1);
    return out.empty() ? 0 : 1;
}

struct class_rec *fndcls(const char *class_name)
{
    static class_rec found;
    Store *s = store_for("fndcls");
    if (s == nullptr || class_name == nullptr) return nullptr;
    return s->read_class(field_text(class_name, KEYSIZ), found) ? &found : nullptr;
}

int swtcls(struct account_rec *acct, int notify, const char *class_name, int keep, long days)
{
    (void)keep;  // the days are always given by the caller
    Store *s = store_for("swtcls");
    if (s == nullptr || acct == nullptr || class_name == nullptr) return 0;
    class_rec cls;
    if (!s->read_class(field_text(class_name, KEYSIZ), cls)) {
        spdlog::error("swtcls: class \"{}\" does not exist", log_text(class_name));
        return 0;
    }
    const std::string id = id_of(*acct);
    const std::string canonical = field_text(cls.name, KEYSIZ);
    // days_left is 16 bits: a sum beyond its range would wrap into nonsense.
    const auto days_left = static_cast<std::uint16_t>(days < 0 ? 0 : days > 0xFFFF ? 0xFFFF : days);

    account_rec stored;
    std::int64_t pos = 0;
    if (!s->read_account(id, stored, &pos)) return 0;
    Store::Transaction tx(*s);
    const MasterKeyKept master_key_kept(*s);
    set_field(stored.class_name, KEYSIZ, canonical);
    stored.days_left = days_left;
    if (!s->write_account_at(pos, stored)) return 0;
    if (master_key_kept.lost()) {
        spdlog::error("swtcls: {}", karven::host::last_master_key_refusal(id, "the class stays"));
        return 0;
    }
    if (!tx.commit()) return 0;

    set_field(acct->class_name, KEYSIZ, canonical);
    acct->days_left = days_left;
    for_each_online_copy(id, [&](account_rec &copy, int) {
        set_field(copy.class_name, KEYSIZ, canonical);
        copy.days_left = days_left;
    });
    refresh_sysop_flag(id);
    if (notify) spdlog::info("{}: class {} with {} days left", log_text(id), log_text(canonical), days_left);
    return 1;
}

}  // extern "C"
