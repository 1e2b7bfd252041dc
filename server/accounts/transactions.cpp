// Host transactions: the module's way to make several host writes one change
// of host.db.  The whole transaction is one SQLite transaction on the store's
// connection (the account and class files live there too), so a crash at any
// point leaves all of it or none of it.  Writes of the store made inside run
// in savepoints of their own, which nest in it.
//
// The host also keeps account data in memory (the on-line copies of an
// account).  A write inside updates them at once, as outside; undoing the
// transaction reads every copy it touched back from the store.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "module_api/services.h"
#include "server/accounts/account_service.h"
#include "server/accounts/store.h"
#include "server/accounts/accounts_state.h"
#include "server/common/common.h"

using namespace karven::host::accounts;

namespace {

constexpr const char *kBegin = "SAVEPOINT karven_host";
constexpr const char *kCommit = "RELEASE karven_host";
constexpr const char *kUndo = "ROLLBACK TO karven_host";

using HostTransaction = karven::host::AccountsState::Transaction;

HostTransaction &current_tx()
{
    return karven::host::accounts_state().tx;
}

// The copies of every account the transaction touched, as the store has them
// now: credits, class and days are the host's own fields of a copy.
void reload_touched_copies(Store &s, const std::vector<std::string> &ids)
{
    for (const std::string &id : ids) {
        account_rec stored;
        if (!s.read_account(id, stored)) continue;
        for_each_online_copy(id, [&](account_rec &copy, int) {
            copy.credits = stored.credits;
            std::memcpy(copy.class_name, stored.class_name, sizeof copy.class_name);
            copy.days_left = stored.days_left;
        });
        refresh_sysop_flag(id);
    }
}

// Ends the outermost transaction: stores it when `keep` and nothing failed,
// else undoes it.  True when it was stored.
bool finish(bool keep)
{
    HostTransaction tx = std::move(current_tx());
    current_tx() = {};
    Store *s = store();
    if (s == nullptr) return false;
    keep = keep && !tx.doomed && karven::host::failed_writes() == tx.failures_at_begin;
    if (keep && s->exec(kCommit)) {
        for (auto &fn : tx.after_commit) fn();
        return true;
    }
    // A failed commit may have ended the transaction already (SQLite rolls
    // back by itself after some I/O errors).
    if (!sqlite3_get_autocommit(s->db())) {
        s->exec(kUndo);
        s->exec(kCommit);
    }
    // Nothing may stay open, or every later write would wait in it unstored.
    if (!sqlite3_get_autocommit(s->db())) s->exec("ROLLBACK");
    if (keep) spdlog::error("host transaction: not stored, every write of it undone");
    reload_touched_copies(*s, tx.touched);
    return false;
}

}  // namespace

namespace karven::host {

void end_abandoned_host_transaction()
{
    if (current_tx().depth == 0) return;
    spdlog::error("host transaction: still open when the module call returned; undone");
    finish(false);
}

namespace accounts {

void note_copies_changed(std::string_view id)
{
    if (current_tx().depth == 0) return;
    if (std::none_of(current_tx().touched.begin(), current_tx().touched.end(),
                     [&](const std::string &t) { return same_id(t, id); }))
        current_tx().touched.emplace_back(id);
}

void after_commit(std::function<void()> fn)
{
    if (current_tx().depth == 0)
        fn();
    else
        current_tx().after_commit.push_back(std::move(fn));
}

}  // namespace accounts

}  // namespace karven::host

extern "C" {

int bgntrx(void)
{
    if (current_tx().depth > 0) {
        ++current_tx().depth;
        return 1;
    }
    Store *s = store_for("bgntrx");
    if (s == nullptr) return 0;
    current_tx().failures_at_begin = karven::host::failed_writes();
    if (!s->exec(kBegin)) return 0;
    current_tx().depth = 1;
    return 1;
}

int cmttrx(void)
{
    if (current_tx().depth == 0) {
        spdlog::error("cmttrx: no host transaction is open");
        return 0;
    }
    if (--current_tx().depth > 0) return current_tx().doomed ? 0 : 1;
    return finish(true) ? 1 : 0;
}

void rbktrx(void)
{
    if (current_tx().depth == 0) {
        spdlog::error("rbktrx: no host transaction is open");
        return;
    }
    if (--current_tx().depth > 0) {
        current_tx().doomed = true;
        return;
    }
    finish(false);
}

}  // extern "C"
