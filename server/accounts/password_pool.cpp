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
#include "server/accounts/check_process.h"
#include "server/accounts/test_seams.h"
#include "server/common/loop_post.h"
#include "server/common/settings.h"

namespace karven::host {

namespace {

// What one Argon2id run with the interactive limits holds.
constexpr int mib_per_run = 64;

struct Job {
    std::function<void()> work;
    std::function<void()> done;
};

// ---- main loop only
std::unique_ptr<boost::asio::thread_pool> g_pool;
int g_pool_threads = 0;
int g_running_limit = 1;
std::size_t g_queue_limit = 500;
std::deque<Job> g_checks, g_hashes;
int g_running = 0;  // handed to the pool; their done has not run yet

std::atomic<long long> g_check_deadline_ms{check_deadline.count()};

// ---- shared with the pool's threads
std::mutex g_mutex;
std::condition_variable g_finished;
std::deque<std::function<void()>> g_done;

void start_due();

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
    return limit > 0 && (physical == 0 || limit < physical) ? limit : physical;
}

// The done of every finished job, in the order they finished.
void run_finished()
{
    std::deque<std::function<void()>> done;
    {
        std::lock_guard lock(g_mutex);
        done.swap(g_done);
    }
    for (auto &fn : done) {
        --g_running;
        fn();
    }
    start_due();
}

void finished(std::function<void()> done)
{
    {
        std::lock_guard lock(g_mutex);
        g_done.push_back(std::move(done));
    }
    g_finished.notify_all();
    post([] { run_finished(); });
}

boost::asio::thread_pool &pool()
{
    if (g_pool && g_pool_threads < g_running_limit && g_running == 0) {
        g_pool->join();
        g_pool.reset();
    }
    if (!g_pool) {
        g_pool_threads = g_running_limit;
        g_pool = std::make_unique<boost::asio::thread_pool>(static_cast<std::size_t>(g_pool_threads));
    }
    return *g_pool;
}

void start_due()
{
    while (g_running < g_running_limit && (!g_checks.empty() || !g_hashes.empty())) {
        std::deque<Job> &queue = g_checks.empty() ? g_hashes : g_checks;
        Job job = std::move(queue.front());
        queue.pop_front();
        ++g_running;
        boost::asio::post(pool(), [job = std::move(job)]() mutable {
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

int password_pool_size(int cores, long long memory_mib)
{
    return static_cast<int>(std::clamp<long long>(memory_mib / mib_per_run, 1, std::max(cores, 1)));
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

void password_pool_configure(int memory_mib, int queue_limit)
{
    const PasswordMachine machine = password_machine();
    const bool automatic = memory_mib == password_memory_auto;
    const long long memory = automatic ? password_memory_auto_mib(machine.memory_mib) : memory_mib;
    g_running_limit = password_pool_size(machine.cores, memory);
    g_queue_limit = static_cast<std::size_t>(std::max(queue_limit, 1));
    spdlog::info("password checks: {} at once ({} cores, {} MiB{})", g_running_limit, machine.cores, memory,
                 automatic ? ", a quarter of the memory" : "");
}

bool password_pool_submit(PasswordWork kind, std::function<void()> work, std::function<void()> done)
{
    if (kind == PasswordWork::hash && g_hashes.size() >= g_queue_limit) return false;
    (kind == PasswordWork::check ? g_checks : g_hashes).push_back({std::move(work), std::move(done)});
    start_due();
    return true;
}

void password_pool_check(std::string hash, std::string password, std::function<void(PasswordCheck)> done)
{
    struct Check {
        std::string hash, password;
        PasswordCheck outcome = PasswordCheck::mismatched;
    };
    // Copied, not moved: a moved short string leaves its bytes behind.
    auto check = std::make_shared<Check>(Check{std::move(hash), password});
    sodium_memzero(password.data(), password.size());
    password_pool_submit(
        PasswordWork::check,
        [check] {
            thread_local CheckProcess process;
            switch (process.check(check->hash, check->password, std::chrono::milliseconds(g_check_deadline_ms))) {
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
                check->outcome = verify_password(check->hash, check->password) ? PasswordCheck::matched
                                                                              : PasswordCheck::mismatched;
                break;
            }
            sodium_memzero(check->password.data(), check->password.size());
            check->password.clear();
        },
        [check, done = std::move(done)] { done(check->outcome); });
}

bool password_pool_idle()
{
    if (g_running != 0 || !g_checks.empty() || !g_hashes.empty()) return false;
    std::lock_guard lock(g_mutex);
    return g_done.empty();
}

int password_pool_running_limit()
{
    return g_running_limit;
}

std::size_t password_pool_queue_limit()
{
    return g_queue_limit;
}

void password_pool_wait_idle()
{
    for (;;) {
        run_finished();
        if (g_running == 0 && g_checks.empty() && g_hashes.empty()) return;
        std::unique_lock lock(g_mutex);
        g_finished.wait(lock, [] { return !g_done.empty(); });
    }
}

void set_password_check_deadline(std::chrono::milliseconds deadline)
{
    g_check_deadline_ms = deadline.count();
}

void password_pool_stop()
{
    password_pool_wait_idle();
    if (g_pool) g_pool->join();
    g_pool.reset();
    g_pool_threads = 0;
}

}  // namespace karven::host
