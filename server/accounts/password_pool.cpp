/*
 * Moves password jobs from two main-loop queues onto worker threads and brings their results back.
 * A submit puts a job in a queue and start_due posts jobs while slots are free. The worker runs
 * the work and hands its done to finished, which wakes the main loop. There run_finished frees the
 * slot, calls the done and refills the slots. Sizing comes from the cores and memory found at
 * configure time, so password_pool_configure belongs before the first submit.
 */
#include "server/accounts/password_pool.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <sodium.h>
#include <spdlog/spdlog.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "server/accounts/account_service.h"
#include "server/accounts/accounts_state.h"
#include "server/accounts/check_process.h"
#include "server/accounts/test_seams.h"
#include "server/common/loop_post.h"
#include "server/common/settings.h"

namespace karven::host {

namespace {

// What one Argon2id run with the interactive limits holds.

using Job = AccountsState::Pool::Job;

// The mutex in this state guards the list of finished dones, the one container that workers and
// the main loop both change. The queues and the running count are changed on the main loop alone
// and take no lock.
AccountsState::Pool &pool_state()
{
    return accounts_state().pool;
}

void start_due();

// The affinity mask counts before the hardware: a process pinned to 2 of 16 cores gets 2.
// hardware_concurrency may return 0 when it cannot tell, hence the floor of 1.
int usable_cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// A control group's memory limit in MiB; none when unlimited or not readable.
long long cgroup_limit_mib(const std::string &file)
{
    std::ifstream in(file);
    long long bytes = 0;
    // "max" (v2) does not parse; v1 says unlimited with a number near 2^63.
    if (!(in >> bytes) || bytes <= 0 || bytes >= (1LL << 62)) return 0;
    return bytes / (1024 * 1024);
}

long long machine_memory_mib()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    const long long physical = pages > 0 && page > 0 ? static_cast<long long>(pages) * page / (1024 * 1024) : 0;
    std::ifstream in("/proc/self/cgroup");
    const std::string groups((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const long long limit = cgroup_memory_limit_mib(groups, "/sys/fs/cgroup");
    // Physical memory is 0 when sysconf cannot tell, and then a group limit is taken as it is.
    // With 16384 MiB of memory and a limit of 2048 the result is 2048.
    return limit > 0 && (physical == 0 || limit < physical) ? limit : physical;
}

// The done of every finished job, in the order they finished.
void run_finished()
{
    std::deque<std::function<void()>> done;
    {
        // The list is swapped out so that the dones run without the lock: workers can go on
        // finishing, and a done may submit new work. A posted call may find the list empty because
        // password_pool_wait_idle got there first.
        std::lock_guard lock(pool_state().mutex);
        done.swap(pool_state().done);
    }
    for (auto &fn : done) {
        // The slot is freed before the done runs, so a job submitted by that done can start at
        // once.
        --pool_state().running;
        fn();
    }
    start_due();
}

void finished(std::function<void()> done)
{
    {
        std::lock_guard lock(pool_state().mutex);
        pool_state().done.push_back(std::move(done));
    }
    // Both signals are needed: while password_pool_wait_idle blocks the main loop, the posted call
    // cannot run there, and only the notification wakes it.
    pool_state().finished.notify_all();
    post([] { run_finished(); });
}

boost::asio::thread_pool &pool()
{
    if (pool_state().threads && pool_state().thread_count < pool_state().running_limit && pool_state().running == 0) {
        pool_state().threads->join();
        pool_state().threads.reset();
    }
    // Threads are made with the first job, not at configure time. After password_pool_stop a later
    // submit comes through here and gets new ones.
    if (!pool_state().threads) {
        pool_state().thread_count = pool_state().running_limit;
        pool_state().threads =
            std::make_unique<boost::asio::thread_pool>(static_cast<std::size_t>(pool_state().thread_count));
    }
    return *pool_state().threads;
}

void start_due()
{
    while (pool_state().running < pool_state().running_limit &&
           (!pool_state().checks.empty() || !pool_state().hashes.empty())) {
        // The queue is chosen anew for each free slot. With one slot free, one check and three
        // hashes waiting, the check starts and the hashes stay.
        std::deque<Job> &queue = pool_state().checks.empty() ? pool_state().hashes : pool_state().checks;
        Job job = std::move(queue.front());
        queue.pop_front();
        ++pool_state().running;
        boost::asio::post(pool(), [job = std::move(job)]() mutable {
            // An exception leaving the handler would end the process, and the slot is given back
            // only through finished. So a failure is logged and the done still runs.
            try {
                job.work();
            } catch (const std::exception &e) {
                spdlog::error("password work failed: {}", e.what());
            } catch (...) {
                spdlog::error("password work failed");
            }
            // The work's captures (a typed password among them) go now, on
            // this thread, not whenever the main loop gets to the done.
            job.work = nullptr;
            finished(std::move(job.done));
        });
    }
}

}  // namespace

int password_pool_size(int cores, long long memory_mib, int hash_mib)
{
    // For 8 cores at 64 MiB a run, 1024 MiB would hold 16 and gives 8, 256 gives 4, and 32 holds
    // none but gives 1. The inner max calls prevent a division by zero and an upper bound below
    // the lower one.
    return static_cast<int>(std::clamp<long long>(memory_mib / std::max(hash_mib, 1), 1, std::max(cores, 1)));
}

long long password_memory_auto_mib(long long machine_mib)
{
    return machine_mib / 4;
}

long long cgroup_memory_limit_mib(const std::string &self_cgroup, const std::string &root)
{
    std::istringstream groups(self_cgroup);
    long long least = 0;
    for (std::string line; std::getline(groups, line);) {
        // "0::/system.slice/karven.service" (v2), "4:memory:/path" (v1)
        const std::size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        // The added commas make the search match a whole controller name: "cpu,memory" becomes
        // ",cpu,memory,". The empty v2 list becomes ",,".
        const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
        std::string path = line.substr(second + 1);
        std::string base, file;
        if (controllers == ",,") {
            base = root;
            file = "/memory.max";
        } else if (controllers.find(",memory,") != std::string::npos) {
            base = root + "/memory";
            file = "/memory.limit_in_bytes";
        } else {
            continue;
        }
        // A parent's limit binds its children too, so the walk goes up to the root:
        // /system.slice/karven.service, /system.slice, then /. The smallest limit wins, and a
        // level without one is passed over.
        for (;;) {
            const long long limit = cgroup_limit_mib(base + (path == "/" ? "" : path) + file);
            if (limit > 0 && (least == 0 || limit < least)) least = limit;
            if (path.empty() || path == "/") break;
            const std::size_t slash = path.rfind('/');
            path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
        }
    }
    return least;
}

PasswordMachine password_machine()
{
    return {usable_cores(), machine_memory_mib()};
}

void password_pool_configure(int memory_mib, int queue_limit, int hash_mib)
{
    const PasswordMachine machine = password_machine();
    const bool automatic = memory_mib == password_memory_auto;
    // Unknown memory is 0, so its quarter is 0 too, and password_pool_size still allows one run.
    const long long memory = automatic ? password_memory_auto_mib(machine.memory_mib) : memory_mib;
    pool_state().running_limit = password_pool_size(machine.cores, memory, hash_mib);
    pool_state().queue_limit = static_cast<std::size_t>(std::max(queue_limit, 1));
    spdlog::info("password checks: {} at once ({} cores, {} MiB{})", pool_state().running_limit, machine.cores, memory,
                 automatic ? ", a quarter of the memory" : "");
}

bool password_pool_submit(PasswordWork kind, std::function<void()> work, std::function<void()> done)
{
    // Running hashes do not count here: with 2 at once and a limit of 10, the thirteenth hash is
    // refused when nothing has finished.
    if (kind == PasswordWork::hash && pool_state().hashes.size() >= pool_state().queue_limit) return false;
    (kind == PasswordWork::check ? pool_state().checks : pool_state().hashes)
        .push_back({std::move(work), std::move(done)});
    // The done cannot run within this call, even if a slot is free. queue_password_change relies
    // on that, counting its change only after the submit.
    start_due();
    return true;
}

void password_pool_check(std::string hash, std::string password, std::function<void(PasswordCheck)> done)
{
    struct Check {
        std::string hash, password;
        // If the work throws before an answer, the done reports a mismatch, never a match.
        PasswordCheck outcome = PasswordCheck::mismatched;
    };
    // Copied, not moved: a moved short string leaves its bytes behind.
    auto check = std::make_shared<Check>(Check{std::move(hash), password});
    sodium_memzero(password.data(), password.size());
    password_pool_submit(
        PasswordWork::check,
        [check] {
            // Each pool thread keeps its own check process from one check to the next, until the
            // thread ends.
            thread_local CheckProcess process;
            switch (process.check(check->hash, check->password,
                                  std::chrono::milliseconds(pool_state().check_deadline_ms))) {
            case CheckAnswer::matched:
                check->outcome = PasswordCheck::matched;
                break;
            case CheckAnswer::mismatched:
                check->outcome = PasswordCheck::mismatched;
                break;
            case CheckAnswer::timed_out:
                // Not checked again here: whatever stuck the child may stick
                // this thread, and a thread cannot be killed.
                check->outcome = PasswordCheck::unanswered;
                break;
            case CheckAnswer::no_process:
                // Without a child process the Argon2id run happens on this pool thread, still off
                // the main loop.
                check->outcome =
                    verify_password(check->hash, check->password) ? PasswordCheck::matched : PasswordCheck::mismatched;
                break;
            }
            // The done shares this object and may wait for the main loop, so the text is wiped
            // here.
            sodium_memzero(check->password.data(), check->password.size());
            check->password.clear();
        },
        [check, done = std::move(done)] { done(check->outcome); });
}

bool password_pool_idle()
{
    if (pool_state().running != 0 || !pool_state().checks.empty() || !pool_state().hashes.empty()) return false;
    std::lock_guard lock(pool_state().mutex);
    return pool_state().done.empty();
}

int password_pool_running_limit()
{
    return pool_state().running_limit;
}

std::size_t password_pool_queue_limit()
{
    return pool_state().queue_limit;
}

void password_pool_wait_idle()
{
    for (;;) {
        // Finished dones run first because they may submit more jobs. If the pool is then still
        // not idle, start_due has left at least one job running, whose done will end the wait. The
        // predicate covers a job that finishes before the wait begins.
        run_finished();
        if (pool_state().running == 0 && pool_state().checks.empty() && pool_state().hashes.empty()) return;
        std::unique_lock lock(pool_state().mutex);
        pool_state().finished.wait(lock, [] { return !pool_state().done.empty(); });
    }
}

void set_password_check_deadline(std::chrono::milliseconds deadline)
{
    pool_state().check_deadline_ms = deadline.count();
}

void password_pool_stop()
{
    // Idle comes before the join: start_due hands out queued jobs only from the main loop, which
    // the join would block.
    password_pool_wait_idle();
    if (pool_state().threads) pool_state().threads->join();
    pool_state().threads.reset();
    pool_state().thread_count = 0;
}

}  // namespace karven::host
