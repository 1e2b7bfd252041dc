// What the lowest tier keeps while the process runs: the data folder, the
// clock a test fixes, the count of failed writes, the work posted to the
// main loop and the channel records the engine lends the current-user
// layer.  One object, reached through common_state(); the files of
// server/common/ use it, everything else goes through their functions.
#pragma once

#include <atomic>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "module_api/records.h"

namespace karven::host {

struct CommonState {
    std::filesystem::path data_dir = "data";
    std::optional<std::time_t> fixed_clock;  // set: the host clock stands still there
    unsigned long failed_writes = 0;

    // Work posted to the main loop (loop_post.cpp).  Other threads post, so
    // every member but wake_pending is behind the mutex.
    struct Posted {
        std::mutex mutex;
        std::vector<std::function<void()>> work;
        std::function<void(std::function<void()>)> poster;
        std::atomic<bool> wake_pending{false};
    } posted;

    // The engine's channel table as usroff/uacoff hand it out (current_user.cpp).
    struct ChannelRecords {
        std::vector<channel_rec *> channels;
        std::vector<account_rec *> accounts;
    } records;

    // As a new process has it.  Only with no loop running and no thread
    // posting: the test host calls it between two hosts.
    void reset();
};

// The one object, inline and without a local static's guard: usroff and
// uacoff reach it for every member of a channel on every chat line.
extern CommonState common_state_object;
inline CommonState &common_state()
{
    return common_state_object;
}

}  // namespace karven::host
