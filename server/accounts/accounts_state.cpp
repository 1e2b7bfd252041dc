/*
 * Holds the one AccountsState of the process and returns it to its starting values. reset() closes
 * the store first, while the pool still runs, because closing waits for pending password hashes;
 * the fields the pool's threads read are changed after those have stopped.
 */
#include "server/accounts/accounts_state.h"

#include <boost/asio/thread_pool.hpp>

#include "server/accounts/password_pool.h"
#include "server/accounts/store.h"

namespace karven::host {

namespace {
AccountsState g_state;
}  // namespace

AccountsState &accounts_state()
{
    return g_state;
}

AccountsState::~AccountsState() = default;

void AccountsState::reset()
{
    accounts_close();
    password_pool_stop();
    tx = {};
    credit_notice = nullptr;
    password_event = nullptr;
    hash_ops = crypto_pwhash_OPSLIMIT_INTERACTIVE;
    hash_memory = crypto_pwhash_MEMLIMIT_INTERACTIVE;
    pending_changes.clear();
    forget_copy_key_answers();
    pool.running_limit = 1;
    pool.queue_limit = 500;
    pool.checks.clear();
    pool.hashes.clear();
    pool.check_deadline_ms = check_deadline.count();
    {
        std::lock_guard lock(pool.mutex);
        pool.done.clear();
    }
    stall_checks = false;
}

}  // namespace karven::host
