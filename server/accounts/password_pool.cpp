#include "server/accounts/password_pool.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "server/common/main_loop.h"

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

// ---- shared with the pool's threads
std::mutex g_mutex;
std::condition_variable g_finished;
std::deque<std::function<void()>> g_done;

void start_due();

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

void password_pool_configure(int memory_mib, int queue_limit)
{
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    g_running_limit = std::clamp(memory_mib / mib_per_run, 1, cores);
    g_queue_limit = static_cast<std::size_t>(std::max(queue_limit, 1));
}

bool password_pool_submit(PasswordWork kind, std::function<void()> work, std::function<void()> done)
{
    if (kind == PasswordWork::hash && g_hashes.size() >= g_queue_limit) return false;
    (kind == PasswordWork::check ? g_checks : g_hashes).push_back({std::move(work), std::move(done)});
    start_due();
    return true;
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

void password_pool_stop()
{
    password_pool_wait_idle();
    if (g_pool) g_pool->join();
    g_pool.reset();
    g_pool_threads = 0;
}

}  // namespace karven::host
