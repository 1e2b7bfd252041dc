#include "server/common/loop_post.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace karven::host {

namespace {

std::mutex g_post_mutex;
std::vector<std::function<void()>> g_posted;
std::function<void(std::function<void()>)> g_poster;
std::atomic<bool> g_wake_pending{false};

}  // namespace

void post(std::function<void()> fn)
{
    {
        std::lock_guard<std::mutex> lock(g_post_mutex);
        g_posted.push_back(std::move(fn));
    }
    main_loop::wake();
}

void set_poster(std::function<void(std::function<void()>)> poster)
{
    {
        std::lock_guard<std::mutex> lock(g_post_mutex);
        g_poster = std::move(poster);
    }
    g_wake_pending = false;
    main_loop::wake();
}

namespace main_loop {

void wake()
{
    std::function<void(std::function<void()>)> poster;
    {
        std::lock_guard<std::mutex> lock(g_post_mutex);
        poster = g_poster;
    }
    if (!poster) return;
    if (g_wake_pending.exchange(true)) return;
    poster([] { g_wake_pending = false; });
}

bool has_poster()
{
    std::lock_guard<std::mutex> lock(g_post_mutex);
    return static_cast<bool>(g_poster);
}

std::vector<std::function<void()>> take_posted()
{
    std::vector<std::function<void()>> posted;
    std::lock_guard<std::mutex> lock(g_post_mutex);
    posted.swap(g_posted);
    return posted;
}

bool anything_posted()
{
    std::lock_guard<std::mutex> lock(g_post_mutex);
    return !g_posted.empty();
}

void clear_posted()
{
    std::lock_guard<std::mutex> lock(g_post_mutex);
    g_posted.clear();
}

}  // namespace main_loop

}  // namespace karven::host
