// Password hashes, and the hashing of passwords that modules write into an
// account record.  Hashing takes about 0.1 s and 64 MiB, so a module's change
// is hashed on a worker thread and the result stored back on the main loop.
#include <sodium.h>
#include <spdlog/spdlog.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "server/accounts/accounts.h"
#include "server/accounts/store.h"
#include "server/common/main_loop.h"

namespace karven::host {

using namespace accounts_detail;

namespace {

void need_sodium()
{
    // sodium_init is thread-safe and does its work once.
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
}

struct Job {
    std::string id;
    std::string password;
};
struct Hashed {
    std::string id;
    std::string hash;
};

// The worker and its queues, all guarded by the mutex.  The worker is a
// detached thread that lives while there is work, so nothing is left to
// join when the process ends.
std::mutex g_mutex;
std::condition_variable g_idle;
std::deque<Job> g_todo;
std::deque<Hashed> g_done;
bool g_worker_running = false;
bool g_busy = false;
std::string g_busy_id;  // the account whose job the worker is hashing

void wipe(std::string &s)
{
    if (!s.empty()) sodium_memzero(s.data(), s.size());
    s.clear();
}

void worker_loop()
{
    for (;;) {
        Job job;
        {
            std::lock_guard lock(g_mutex);
            if (g_todo.empty()) {
                g_worker_running = false;
                return;
            }
            job = std::move(g_todo.front());
            g_todo.pop_front();
            g_busy = true;
            g_busy_id = job.id;
        }
        Hashed result{job.id, {}};
        try {
            result.hash = hash_password(job.password);
        } catch (const std::exception &e) {
            spdlog::error("{}: new password not stored: {}", job.id, e.what());
        }
        wipe(job.password);
        {
            std::lock_guard lock(g_mutex);
            if (!result.hash.empty()) g_done.push_back(std::move(result));
            g_busy = false;
            g_busy_id.clear();
        }
        g_idle.notify_all();
        post([] { apply_password_changes(); });
    }
}

}  // namespace

std::string hash_password(const std::string &password)
{
    need_sodium();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0) {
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

namespace {

bool change_pending_for(const std::string &id)
{
    if (g_busy && same_id(g_busy_id, id)) return true;
    for (const Job &j : g_todo) {
        if (same_id(j.id, id)) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> password_hash(const std::string &id)
{
    {
        // A logon right after the user changed his password must see the
        // new one: wait for that one hash (rare, and at most one hash long).
        std::unique_lock lock(g_mutex);
        g_idle.wait(lock, [&] { return !change_pending_for(id); });
    }
    apply_password_changes();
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

void apply_password_changes()
{
    std::deque<Hashed> done;
    {
        std::lock_guard lock(g_mutex);
        done.swap(g_done);
    }
    for (Hashed &h : done) {
        if (set_password_hash(h.id, h.hash)) {
            spdlog::info("{}: password changed", h.id);
        } else {
            spdlog::error("{}: new password not stored (no such account)", h.id);
        }
    }
}

void finish_password_changes()
{
    {
        std::unique_lock lock(g_mutex);
        g_idle.wait(lock, [] { return g_todo.empty() && !g_busy; });
    }
    apply_password_changes();
}

namespace accounts_detail {

void take_password_from_record(const std::string &id, const char *field)
{
    Job job{id, field_text(field, PSWSIZ)};
    // Every in-memory copy loses the secret too: modules copy a new password
    // into the on-line record before they rewrite the stored one.
    for_each_online_copy(id, [](account_rec &copy, int) { sodium_memzero(copy.password, sizeof copy.password); });
    std::lock_guard lock(g_mutex);
    g_todo.push_back(std::move(job));
    if (!g_worker_running) {
        g_worker_running = true;
        std::thread(worker_loop).detach();
    }
}

}  // namespace accounts_detail

}  // namespace karven::host
