#include "server/transports/asio_loop.h"

#include <boost/asio/post.hpp>

#include <chrono>
#include <exception>
#include <functional>

#include "module_api/services.h"
#include "server/engine/engine.h"

namespace karven::host::transports {

namespace asio = boost::asio;

EngineLoop::EngineLoop(asio::io_context &io, unsigned send_threads) : io_(io), timer_(io)
{
    if (send_threads > 0) {
        round_ = std::make_unique<SendRound>(send_threads);
        end_rounds_with([this] { round_->finish(); });
    }
    set_poster([this](std::function<void()> fn) {
        asio::post(io_, [this, fn = std::move(fn)] {
            if (stopped_) return;
            fn();
            settle();
        });
    });
    // Twice through the queue: the events already waiting run first, and
    // so do the next lines they queue (a caller's next line is one turn
    // behind his last), so a write carries a round of lines from everybody.
    defer_output_notices([this](std::function<void()> fn) {
        asio::post(io_, [this, fn = std::move(fn)]() mutable {
            if (stopped_) return;
            asio::post(io_, [this, fn = std::move(fn)] {
                if (stopped_) return;
                fn();
                settle();
            });
        });
    });
}

EngineLoop::~EngineLoop()
{
    // Anything posted after this runs on the engine's own queue, not on a
    // loop that is gone.
    set_poster(nullptr);
    defer_output_notices(nullptr);
    end_rounds_with(nullptr);
}

void EngineLoop::settle()
{
    if (stopped_) return;
    try {
        run_pending();
    } catch (const std::exception &e) {
        // A fault in one piece of work must not take every user down with it.
        gprintf("main loop: %s\n", e.what());
    }
    arm();
}

void EngineLoop::stop()
{
    stopped_ = true;
    armed_ = false;
    timer_.cancel();
}

void EngineLoop::arm()
{
    const long ms = next_timer_ms();
    if (ms < 0) {
        if (armed_) timer_.cancel();
        armed_ = false;
        return;
    }
    // Every event ends here: a wait already set for the same moment stays,
    // instead of being cancelled and set again after each one.
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    if (armed_ && due >= armed_at_ && due - armed_at_ < std::chrono::milliseconds(1)) return;
    armed_ = true;
    armed_at_ = due;
    timer_.expires_at(due);
    timer_.async_wait([this](const boost::system::error_code &ec) {
        if (ec) return;
        armed_ = false;
        settle();
    });
}

}  // namespace karven::host::transports
