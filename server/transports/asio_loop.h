// Drives the engine from one Boost.Asio io_context on one thread: functions
// posted by other threads (password checks) run on it, the engine's pending
// work runs after every event, and one steady timer waits for the engine's
// next timer.  With send threads, the socket writes of a round of output
// (every telnet reader's at once) are made on them (send_round.h).
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <exception>
#include <memory>

#include "server/transports/send_round.h"

namespace karven::host::transports {

class EngineLoop {
public:
    // Installs itself as the engine's poster; io must outlive it.
    // send_threads 0: every write on the loop's own thread.
    explicit EngineLoop(boost::asio::io_context &io, unsigned send_threads = 0);
    ~EngineLoop();
    EngineLoop(const EngineLoop &) = delete;
    EngineLoop &operator=(const EngineLoop &) = delete;

    // Runs the engine's pending work and re-arms the timer for its next one.
    // Every completion handler that touched the engine ends with it.
    void settle();

    // Stops waiting for engine timers (shutdown).
    void stop();

    boost::asio::io_context &io() { return io_; }
    // Where a write from output_ready (always inside a round of output)
    // waits for the round's end; null without send threads.
    SendRound *send_round() { return round_.get(); }

    // Runs a call the engine makes while it tells its transports of new
    // output: an exception it throws ends that connection (`lose` gets its
    // text), never the loop.  The handler that led to it settles once,
    // after all of them.
    template <class Fn, class Lose>
    void guarded_unsettled(Fn &&fn, Lose &&lose)
    {
        try {
            fn();
        } catch (const std::exception &e) {
            lose(e.what());
        }
    }
    // The same for a connection's event handler, and the engine settles
    // after it.
    template <class Fn, class Lose>
    void guarded(Fn &&fn, Lose &&lose)
    {
        guarded_unsettled(fn, lose);
        settle();
    }

private:
    void arm();

    boost::asio::io_context &io_;
    boost::asio::steady_timer timer_;
    bool armed_ = false;  // a wait for armed_at_ is set
    std::chrono::steady_clock::time_point armed_at_;
    bool stopped_ = false;
    std::unique_ptr<SendRound> round_;
};

}  // namespace karven::host::transports
