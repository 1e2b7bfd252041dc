/*
 * Collects functions from other threads in one mutex-guarded queue and asks the loop's owner for a
 * pass through the poster. post appends its function before calling wake, so the pass finds it
 * there; take_posted swaps the queue out whole. wake_pending holds further requests back until the
 * function handed to the poster clears it.
 */
#include "server/common/loop_post.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "server/common/common_state.h"

namespace karven::host {

namespace {

CommonState::Posted &post_state()
{
    return common_state().posted;
}

}  // namespace

void post(std::function<void()> fn)
{
    {
        std::lock_guard<std::mutex> lock(post_state().mutex);
        post_state().work.push_back(std::move(fn));
    }
    main_loop::wake();
}

void set_poster(std::function<void(std::function<void()>)> poster)
{
    {
        std::lock_guard<std::mutex> lock(post_state().mutex);
        post_state().poster = std::move(poster);
    }
    post_state().wake_pending = false;
    // Work queued while no poster was set got no wake, so ask for a pass now.
    main_loop::wake();
}

namespace main_loop {

void wake()
{
    std::function<void(std::function<void()>)> poster;
    {
        std::lock_guard<std::mutex> lock(post_state().mutex);
        // Copied so that the poster is called without the mutex, which a post from inside it would
        // lock again.
        poster = post_state().poster;
    }
    if (!poster) return;
    if (post_state().wake_pending.exchange(true)) return;
    poster([] { post_state().wake_pending = false; });
}

bool has_poster()
{
    std::lock_guard<std::mutex> lock(post_state().mutex);
    return static_cast<bool>(post_state().poster);
}

std::vector<std::function<void()>> take_posted()
{
    std::vector<std::function<void()>> posted;
    std::lock_guard<std::mutex> lock(post_state().mutex);
    posted.swap(post_state().work);
    return posted;
}

bool anything_posted()
{
    std::lock_guard<std::mutex> lock(post_state().mutex);
    return !post_state().work.empty();
}

void clear_posted()
{
    std::lock_guard<std::mutex> lock(post_state().mutex);
    post_state().work.clear();
}

}  // namespace main_loop

}  // namespace karven::host
