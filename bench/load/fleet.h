// The load generator's clients: N TCP connections spread over a few threads
// (one io_context each), which log on when the target is the host, and of
// which the first `senders` send chat lines.
//
// A chat line carries its sender, its number and the time it was meant to
// be sent ("!zq<sender>.<seq>.<microseconds>"), so every receiver measures
// latency from the intended send time (a sender that falls behind does not
// hide the delay) and checks order and completeness on its own.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/load/histogram.h"

namespace karven::load {

struct FleetConfig {
    boost::asio::ip::tcp::endpoint target;
    int clients = 100;
    int senders = 20;
    int threads = 4;
    bool logon = true;  // the host: User-ID, Password, then the ready marker
    // Clients in the logon dialogue at once: a new one connects as one is
    // ready, so a big fleet arrives as a steady stream the host's logon
    // time-out allows for, not all within one second.
    int logging_on = 200;
    std::string id_prefix = "load";
    int first_account = 0;  // client i logs on as account first_account + i
    std::string password = "loadpw";
    std::string ready_marker = "? for help): ";
    // How many clients receive each line: all of them on the host (the
    // speaker hears his own line), all but the speaker on the bare broadcaster.
    bool speaker_hears_self = true;
};

struct StepResult {
    double offered = 0;  // chat lines per second asked for (0: closed loop)
    double seconds = 0;  // first intended send to last receipt
    std::uint64_t lines = 0;
    std::uint64_t receptions = 0;
    std::uint64_t expected = 0;
    std::uint64_t lost = 0, duplicated = 0, reordered = 0;
    Histogram latency;
    double delivered() const;  // chat lines per second that reached everybody
};

// Account names the fleet logs on with: prefix + zero-padded index.
std::string client_id(const std::string &prefix, int index);

class Fleet {
public:
    explicit Fleet(FleetConfig config);
    ~Fleet();
    Fleet(const Fleet &) = delete;
    Fleet &operator=(const Fleet &) = delete;

    // Connects every client (logging_on at a time, each from its own
    // loopback address) and waits until all are ready (logged on).  Returns the seconds that took; throws when they are not ready
    // within timeout_s.
    double connect_all(double timeout_s);
    // Each sender keeps `window` lines in flight (acknowledged by one
    // observing client) for `seconds`: the rate the target can sustain.
    StepResult closed_loop(double seconds, int window);
    // The senders together offer `rate` lines per second for `seconds`,
    // each line at its intended time.
    StepResult open_loop(double rate, double seconds);
    void close_all();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace karven::load
