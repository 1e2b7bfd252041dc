/*
 * Runs jobs on two background threads and hands each job's completion callback to post(), outside
 * the pool's lock. The free functions at the end share one process-wide pool. Its threads start
 * with the first submit, and a submit after a stop starts them again. Stopping lets the queue run
 * empty before the threads are joined, so queued work is not dropped.
 */
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "server/engine/engine.h"
#include "server/session/session.h"

namespace karven::host {

namespace {

class WorkerPool {
public:
    ~WorkerPool() { stop(); }

    void submit(std::function<void()> work, std::function<void()> done)
    {
        std::lock_guard lock(mutex_);
        if (threads_.empty()) {
            // An earlier stop() leaves this true, and new threads would then exit as soon as the
            // queue ran empty.
            stopping_ = false;
            for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { run(); });
        }
        jobs_.push_back({std::move(work), std::move(done)});
        ++unfinished_;
        ++submitted_;
        wake_.notify_one();
    }

    void wait_idle()
    {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return unfinished_ == 0; });
    }

    unsigned long long submitted()
    {
        std::lock_guard lock(mutex_);
        return submitted_;
    }

    void stop()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            wake_.notify_all();
        }
        for (auto &t : threads_) t.join();
        threads_.clear();
    }

private:
    struct Job {
        std::function<void()> work, done;
    };

    void run()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                // Stopping alone does not end the thread: jobs still queued are run first.
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            try {
                job.work();
            } catch (...) {
                // The job's own done() learns of the failure through what
                // work() left behind; nothing may escape the thread.
            }
            post(std::move(job.done));
            std::lock_guard lock(mutex_);
            // Counted down only after done was posted, so when wait_idle() returns the callbacks
            // have been handed over, though not necessarily run.
            if (--unfinished_ == 0) idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<Job> jobs_;
    std::vector<std::thread> threads_;
    int unfinished_ = 0;
    // Not counted down when a job ends, unlike unfinished_.
    unsigned long long submitted_ = 0;
    bool stopping_ = false;
};

WorkerPool &pool()
{
    static WorkerPool instance;
    return instance;
}

}  // namespace

void run_on_worker(std::function<void()> work, std::function<void()> done)
{
    pool().submit(std::move(work), std::move(done));
}

void session_wait_workers()
{
    pool().wait_idle();
}

unsigned long long session_worker_jobs()
{
    return pool().submitted();
}

void session_stop_workers()
{
    pool().stop();
}

}  // namespace karven::host
