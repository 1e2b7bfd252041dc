// What the account layer keeps while the process runs: the open store, the
// host transaction, the password pool's queues and threads, the password
// changes on their way, the cost of new hashes, and what the engine hands
// down (the credit notice, the password event).  One object, reached
// through accounts_state(); the files of server/accounts/ use it.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <sodium.h>

#include "server/accounts/account_service.h"
#include "module_api/records.h"
#include "server/accounts/check_process.h"

namespace boost::asio {
class thread_pool;
}

namespace karven::host {

namespace accounts {
class Store;
}

struct AccountsState {
    AccountsState() = default;
    ~AccountsState();
    AccountsState(const AccountsState &) = delete;
    AccountsState &operator=(const AccountsState &) = delete;

    std::unique_ptr<accounts::Store> store;

    // The outermost bgntrx and what it touched (transactions.cpp).
    struct Transaction {
        int depth = 0;
        bool doomed = false;  // an inner rbktrx
        unsigned long failures_at_begin = 0;
        std::vector<std::string> touched;
        std::vector<std::function<void()>> after_commit;
    } tx;

    CreditNotice credit_notice;
    PasswordEvent password_event = nullptr;

    // The cost of a new hash: read by the pool's threads.
    std::atomic<unsigned long long> hash_ops{crypto_pwhash_OPSLIMIT_INTERACTIVE};
    std::atomic<std::size_t> hash_memory{crypto_pwhash_MEMLIMIT_INTERACTIVE};

    // Password changes queued or being hashed, by lower-case user id (main loop only).
    struct PendingChange {
        int changes = 0;
        std::vector<std::function<void()>> waiters;
    };
    std::map<std::string, PendingChange> pending_changes;

    // The password pool (password_pool.cpp).
    struct Pool {
        struct Job {
            std::function<void()> work;
            std::function<void()> done;
        };
        // ---- main loop only
        std::unique_ptr<boost::asio::thread_pool> threads;
        int thread_count = 0;
        int running_limit = 1;
        std::size_t queue_limit = 500;
        std::deque<Job> checks, hashes;
        int running = 0;  // handed to the threads; their done has not run yet
        std::atomic<long long> check_deadline_ms{check_deadline.count()};
        // ---- shared with the threads
        std::mutex mutex;
        std::condition_variable finished;
        std::deque<std::function<void()>> done;
    } pool;

    // The answers of the key tests of one in-memory account copy (an
    // on-line user's, mostly; key_tests.cpp): a who list tests one or two
    // colour keys for every user it shows, for every reader, and a look-up
    // by the copy's address and a comparison of a few bytes cost less than
    // building and hashing the store's memo text.  Valid while the store's
    // key version and the copy's id and class are as they were.
    struct CopyKeyAnswers {
        std::uint64_t version = 0;
        char id[UIDSIZ] = {};
        char class_name[KEYSIZ] = {};
        struct Answer {
            char key[KEYSIZ];  // zero-padded: compared whole
            bool holds;
        };
        std::array<Answer, 4> answers{};
        std::size_t count = 0;
        std::size_t next = 0;  // replaced next once all four are used
    };
    std::unordered_map<const account_rec *, CopyKeyAnswers> copy_key_answers;
    // The copy asked last and its answers (a node of copy_key_answers, which
    // stays where it is until the map is cleared): a who-list line asks one
    // copy its colour keys one after another.
    const account_rec *last_copy = nullptr;
    CopyKeyAnswers *last_answers = nullptr;
    void forget_copy_key_answers()
    {
        copy_key_answers.clear();
        last_copy = nullptr;
        last_answers = nullptr;
    }

    // While on, a check process is stopped as it is handed a check (check_process.cpp).
    std::atomic<bool> stall_checks{false};

    // The store closed, the pool's threads joined once idle, everything
    // else as new.
    void reset();
};

AccountsState &accounts_state();

}  // namespace karven::host
