// The reference for what the machine can do: a chat server with nothing but
// the fan-out.  It reads lines and appends each to every other client's
// buffer, and writes each buffer once per pass of its one thread (a write
// in flight collects what arrives meanwhile).  A client whose lines would
// pile up beyond a bound is not read until the buffers drain, so an overload
// backs up into the senders' sockets, as on the host.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <memory>

namespace karven::load {

class BareBroadcaster {
public:
    // Listens on 127.0.0.1, a port of the system's choosing, on its own thread.
    BareBroadcaster();
    ~BareBroadcaster();
    BareBroadcaster(const BareBroadcaster &) = delete;
    BareBroadcaster &operator=(const BareBroadcaster &) = delete;

    boost::asio::ip::tcp::endpoint endpoint() const;
    // CPU seconds its thread has used.
    double cpu_seconds() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace karven::load
