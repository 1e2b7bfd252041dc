// Password hashes, and the hashing of passwords that modules write into an
// account record.  Hashing takes about 0.1 s and 64 MiB, so a module's change
// is hashed on the password pool and the result stored back on the main
// loop; the channel that made the change hears how it ended only then.
#include <sodium.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "module_api/services.h"
#include "server/accounts/account_service.h"
#include "server/accounts/accounts_state.h"
#include "server/accounts/test_seams.h"
#include "server/accounts/password_pool.h"
#include "server/accounts/store.h"
#include "server/common/common.h"
#include "server/text/text.h"

namespace karven::host {

using namespace accounts;

namespace {

void need_sodium()
{
    // sodium_init is thread-safe and does its work once.
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
}

void wipe(std::string &s)
{
    if (!s.empty()) sodium_memzero(s.data(), s.size());
    s.clear();
}

// ---- changes on their way to the store (main loop only) -------------------------

void change_settled(const std::string &key)
{
    auto it = accounts_state().pending_changes.find(key);
    if (it == accounts_state().pending_changes.end() || --it->second.changes > 0) return;
    std::vector<std::function<void()>> waiters = std::move(it->second.waiters);
    accounts_state().pending_changes.erase(it);
    for (auto &fn : waiters) fn();
}

// The channel whose call wrote the new password, which is told how it ended.
struct Requester {
    int chan = -1;
    std::string user_id;
};

Requester current_requester()
{
    const channel_rec *c = usroff(usrnum);
    const account_rec *a = uacoff(usrnum);
    if (c == nullptr || a == nullptr || c->channel_state < CHS_LOGON) return {};
    return {usrnum, field_text(a->user_id, UIDSIZ)};
}

void tell(const Requester &r, int status_code)
{
    if (r.chan < 0) return;
    const account_rec *a = uacoff(r.chan);
    // The caller who asked may have left; a new one on the channel did not ask.
    if (a == nullptr || !same_id(field_text(a->user_id, UIDSIZ), r.user_id)) return;
    if (accounts_state().password_event) accounts_state().password_event(r.chan, status_code);
}

}  // namespace

void set_password_event(PasswordEvent event)
{
    accounts_state().password_event = event;
}

PasswordLimits interactive_password_limits()
{
    return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

PasswordLimits minimal_password_limits()
{
    return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

void set_password_limits(const PasswordLimits &limits)
{
    accounts_state().hash_ops = limits.ops;
    accounts_state().hash_memory = limits.memory;
}

void set_password_cost(int memory_mib, int passes)
{
    set_password_limits({static_cast<unsigned long long>(passes), static_cast<std::size_t>(memory_mib) * 1024 * 1024});
}

std::string hash_password(const std::string &password)
{
    need_sodium();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), accounts_state().hash_ops,
                              accounts_state().hash_memory, crypto_pwhash_ALG_ARGON2ID13) != 0) {
        throw std::runtime_error("not enough memory to hash a password");
    }
    return out;
}

bool verify_password(const std::string &hash, const std::string &password)
{
    need_sodium();
    if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::optional<std::string> password_hash(const std::string &id)
{
    Store *s = store_for("password_hash");
    if (s == nullptr) return std::nullopt;
    Query q = s->query("SELECT hash FROM passwords WHERE user_id = ?1");
    if (!q.bind(1, id).row()) return std::nullopt;
    return q.text(0);
}

bool set_password_hash(const std::string &id, const std::string &hash)
{
    Store *s = store_for("set_password_hash");
    return s != nullptr &&
           s->write_for_account("INSERT OR REPLACE INTO passwords(user_id, hash) VALUES (?1, ?2)", id, hash);
}

bool password_change_pending(const std::string &id)
{
    return accounts_state().pending_changes.count(lower_ascii(id)) != 0;
}

void when_password_settled(const std::string &id, std::function<void()> fn)
{
    auto it = accounts_state().pending_changes.find(lower_ascii(id));
    if (it == accounts_state().pending_changes.end()) {
        fn();
        return;
    }
    it->second.waiters.push_back(std::move(fn));
}

void finish_password_changes()
{
    password_pool_wait_idle();
}

namespace {

// A typed password that is wiped whoever lets go of it last.
using Secret = std::shared_ptr<std::string>;

Secret keep_secret(std::string text)
{
    return Secret(new std::string(std::move(text)), [](std::string *s) {
        wipe(*s);
        delete s;
    });
}

void queue_password_change(const std::string &id, const Secret &password, const Requester &requester)
{
    const std::string key = lower_ascii(id);
    auto hash = std::make_shared<std::string>();
    auto work = [password, hash] { *hash = hash_password(*password); };
    auto done = [id, key, hash, requester] {
        if (hash->empty()) {
            spdlog::error("{}: new password not stored: it could not be hashed", log_text(id));
            tell(requester, STS_PASSWORD_NOT_STORED);
        } else if (set_password_hash(id, *hash)) {
            spdlog::info("{}: password changed", log_text(id));
            tell(requester, STS_PASSWORD_STORED);
        } else {
            spdlog::error("{}: new password not stored (the account is gone or host.db refused the write)",
                          log_text(id));
            tell(requester, STS_PASSWORD_NOT_STORED);
        }
        change_settled(key);
    };
    if (!password_pool_submit(PasswordWork::hash, std::move(work), std::move(done))) {
        spdlog::warn("{}: password change refused: {} changes are waiting to be hashed", log_text(id),
                     password_pool_queue_limit());
        tell(requester, STS_PASSWORD_BUSY);
        return;
    }
    ++accounts_state().pending_changes[key].changes;
}

}  // namespace

namespace accounts {

void take_password_from_record(const std::string &id, const char *field)
{
    Secret password = keep_secret(field_text(field, PSWSIZ));
    // Every in-memory copy loses the secret too: modules copy a new password
    // into the on-line record before they rewrite the stored one.
    for_each_online_copy(id, [](account_rec &copy, int) { sodium_memzero(copy.password, sizeof copy.password); });
    // Written inside a host transaction, the change counts only once that is
    // stored: one undone leaves the old password.
    after_commit([id, password, requester = current_requester()] { queue_password_change(id, password, requester); });
}

}  // namespace accounts

}  // namespace karven::host
