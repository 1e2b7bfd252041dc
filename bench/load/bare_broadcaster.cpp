/*
 * Accepts TCP connections on the loopback address and passes each line a client sends to the other
 * live clients. One thread runs io, and its handlers share the session lists and the queued count
 * without locks. A read splits its block into lines, broadcast appends them to the other sessions'
 * out, and flush_dirty starts the writes once the block is done. While queued is above
 * queued_high, sessions park instead of reading, until finished writes bring it down to half. The
 * constructor returns once the thread runs; the destructor stops io and joins it.
 */
#include "bench/load/bare_broadcaster.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bench/load/process.h"

namespace karven::load {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {
// Bytes waiting in all buffers together beyond which nobody is read.
constexpr std::size_t queued_high = 64u * 1024 * 1024;
}  // namespace

struct BareBroadcaster::Impl {
    struct Session {
        Impl &server;
        tcp::socket socket;
        std::array<char, 16384> buf{};
        // partial is the line being read, out gathers bytes to send, and inflight is what
        // async_write reads from, so it must not change until the write ends.
        std::string partial, out, inflight;
        bool writing = false, alive = true, parked = false, dirty = false;

        Session(Impl &s, tcp::socket sock) : server(s), socket(std::move(sock)) {}

        void read()
        {
            if (server.queued > queued_high) {
                parked = true;
                server.parked.push_back(this);
                return;
            }
            socket.async_read_some(asio::buffer(buf), [this](const error_code &e, std::size_t n) {
                if (e) {
                    // The session stays in sessions, because dirty, parked and pending handlers
                    // hold plain pointers to it.
                    alive = false;
                    return;
                }
                for (std::size_t i = 0; i < n; ++i) {
                    partial += buf[i];
                    if (buf[i] == '\n') {
                        server.broadcast(this, partial);
                        partial.clear();
                    }
                }
                server.flush_dirty();
                read();
            });
        }

        void write()
        {
            // One write at a time; what gathers meanwhile goes out in the next one, started by the
            // handler.
            if (writing || out.empty() || !alive) return;
            writing = true;
            inflight.swap(out);
            out.clear();
            asio::async_write(socket, asio::buffer(inflight), [this](const error_code &e, std::size_t n) {
                writing = false;
                server.queued -= n;
                inflight.clear();
                if (e) {
                    alive = false;
                    return;
                }
                write();
                server.unpark();
            });
        }
    };

    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    std::vector<std::unique_ptr<Session>> sessions;
    std::vector<Session *> dirty, parked;
    std::size_t queued = 0;
    std::thread thread;
    std::atomic<pid_t> tid{0};

    void broadcast(Session *from, const std::string &line)
    {
        for (auto &s : sessions) {
            if (s.get() == from || !s->alive) continue;
            s->out += line;
            // Counted once for each receiver: a 50-byte line to 99 others adds 4950.
            queued += line.size();
            if (!s->dirty) {
                s->dirty = true;
                dirty.push_back(s.get());
            }
        }
    }

    void flush_dirty()
    {
        for (Session *s : dirty) {
            s->dirty = false;
            s->write();
        }
        dirty.clear();
    }

    void unpark()
    {
        // Reading resumes at half the limit, 32 MiB, not just below it.
        if (parked.empty() || queued > queued_high / 2) return;
        // Swapped out first, because read() can park a session again and would add to the list
        // being walked.
        std::vector<Session *> again;
        again.swap(parked);
        for (Session *s : again) {
            s->parked = false;
            s->read();
        }
    }

    void accept()
    {
        acceptor.async_accept([this](const error_code &e, tcp::socket sock) {
            if (e) return;
            sock.set_option(tcp::no_delay(true));
            sessions.push_back(std::make_unique<Session>(*this, std::move(sock)));
            sessions.back()->read();
            accept();
        });
    }
};

BareBroadcaster::BareBroadcaster() : impl_(std::make_unique<Impl>())
{
    tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), 0);
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen(asio::socket_base::max_listen_connections);
    impl_->accept();
    std::promise<void> started;
    auto f = started.get_future();
    impl_->thread = std::thread([this, &started] {
        impl_->tid = static_cast<pid_t>(::syscall(SYS_gettid));
        started.set_value();
        impl_->io.run();
    });
    // Waits until tid is set, since cpu_seconds needs it; started must also live until the thread
    // has used it.
    f.get();
}

BareBroadcaster::~BareBroadcaster()
{
    impl_->io.stop();
    impl_->thread.join();
}

tcp::endpoint BareBroadcaster::endpoint() const
{
    return impl_->acceptor.local_endpoint();
}

double BareBroadcaster::cpu_seconds() const
{
    return cpu_seconds_of("/proc/self/task/" + std::to_string(impl_->tid.load()) + "/stat");
}

}  // namespace karven::load
