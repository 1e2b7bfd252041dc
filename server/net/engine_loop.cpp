#include "server/net/engine_loop.h"

#include <boost/asio/post.hpp>

#include <chrono>
#include <exception>
#include <functional>

#include "host/services.h"
#include "server/engine/engine.h"

namespace karven::host::net {

namespace asio = boost::asio;

EngineLoop::EngineLoop(asio::io_context &io) : io_(io), timer_(io)
{
    set_poster([this](std::function<void()> fn) {
        asio::post(io_, [this, fn = std::move(fn)] {
            if (stopped_) return;
            fn();
            settle();
        });
    });
}

EngineLoop::~EngineLoop()
{
    // Anything posted after this runs on the engine's own queue, not on a
    // loop that is gone.
    set_poster(nullptr);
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
    timer_.cancel();
}

void EngineLoop::arm()
{
    long ms = next_timer_ms();
    if (ms < 0) {
        timer_.cancel();
        return;
    }
    timer_.expires_after(std::chrono::milliseconds(ms));
    timer_.async_wait([this](const boost::system::error_code &ec) {
        if (!ec) settle();
    });
}

}  // namespace karven::host::net
