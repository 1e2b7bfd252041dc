/*
 * Drives many TCP clients against a chat target and measures how fast and how completely their
 * lines come back. Each client is bound to one worker, whose single thread runs its handlers,
 * while the controlling thread posts work there and waits for it. Connecting comes first: a client
 * that becomes ready or fails starts the next one. A step then resets the counters, arms the
 * senders, sleeps for its duration, waits for outstanding lines to arrive and merges the workers'
 * results. Lines carry their step, sender, number and intended time, so a receiver can judge them
 * without asking the sender.
 */
#include "bench/load/fleet.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace karven::load {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// Send times, receipt times and timer expiries all use this steady clock, so they can be
// subtracted from each other and do not jump when the system time is set.
std::int64_t now_us()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

constexpr std::size_t seen_limit = 64 * 1024;
constexpr std::size_t line_limit = 4096;
// Lines one step may number; enough for minutes of the fastest target.
constexpr std::int64_t max_lines_per_step = 4'000'000;

// One thread runs each io_context, so two handlers of the same worker never overlap. This is why
// the histogram and the reorder count can be plain fields.
struct Worker {
    asio::io_context io{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    std::thread thread;
    // Touched only on the worker's own thread.
    Histogram latency;
    std::uint64_t reordered = 0;
    // Read by the controlling thread while a step drains.
    alignas(64) std::atomic<std::uint64_t> receptions{0};
    std::atomic<std::int64_t> last_receipt_us{0};
};

}  // namespace

struct Fleet::Impl {
    // The handlers capture a bare pointer to the client, so it must stay at one address and
    // outlive its pending operations. The controlling thread changes its sending fields through
    // on_client, on the worker's thread.
    struct Client {
        Impl &fleet;
        Worker &worker;
        int index;
        tcp::socket socket;
        asio::steady_timer timer;
        std::array<char, 16384> buf{};
        // line holds the chat line being assembled and may span several reads. seen holds the raw
        // text of the logon dialogue, because prompts do not end in a newline.
        std::string line, seen;
        int iac_skip = 0;
        enum class State { connecting, want_user, want_password, want_ready, ready, closed } state = State::connecting;
        // out collects new text while inflight belongs to a running write. Keeping them apart
        // means the buffer handed to async_write does not change or move before the write
        // completes.
        std::string out, inflight;
        bool writing = false;
        int step_seen = -1;
        std::vector<std::int64_t> last_seq;

        // Sending (the first `senders` clients).
        bool closed_loop = false, sending = false;
        // The times are microseconds of now_us(). total bounds a sender in the open loop, and
        // end_us stops it in the closed loop.
        std::int64_t next_seq = 0, total = 0, end_us = 0, t0_us = 0;
        double interval_us = 0, offset = 0;
        int step = 0;

        Client(Impl &f, Worker &w, int i) : fleet(f), worker(w), index(i), socket(w.io), timer(w.io) {}

        void start_connect()
        {
            error_code ec;
            socket.open(fleet.config.target.protocol(), ec);
            // Spread over loopback addresses, so a limit per caller address
            // on the target does not mistake the fleet for one flooding caller.
            if (!ec && fleet.config.target.address().is_loopback() && fleet.config.target.address().is_v4()) {
                const auto a = asio::ip::make_address_v4(0x7f000001u + static_cast<unsigned>(index));
                socket.bind(tcp::endpoint(a, 0), ec);
            }
            if (ec) return fail();
            socket.async_connect(fleet.config.target, [this](const error_code &e) {
                if (e) return fail();
                // Without this, the system may hold back a small line until earlier data is
                // acknowledged, and that wait would show up as latency of the target.
                socket.set_option(tcp::no_delay(true));
                state = fleet.config.logon ? State::want_user : State::ready;
                if (state == State::ready) {
                    ++fleet.ready;
                    fleet.next_to_connect();
                }
                read();
            });
        }

        // The first call counts the client as closed and later ones return at once. That matters
        // because closing the socket makes pending reads and writes complete with an error, which
        // leads back here. A client that fails before it is ready hands its place in the logon
        // queue to the next one.
        void fail()
        {
            if (state == State::closed) return;
            if (state != State::ready) fleet.next_to_connect();
            state = State::closed;
            ++fleet.closed;
            error_code ec;
            socket.close(ec);
            timer.cancel();
        }

        void read()
        {
            socket.async_read_some(asio::buffer(buf), [this](const error_code &e, std::size_t n) {
                if (e) return fail();
                received(n);
                if (state != State::closed) read();
            });
        }

        void received(std::size_t n)
        {
            // The time is taken once per read, so all lines that arrive in one chunk share the
            // same receipt time.
            const std::int64_t now = now_us();
            const std::size_t seen_before = seen.size();
            for (std::size_t i = 0; i < n; ++i) {
                const char c = buf[i];
                // The count of bytes still to skip is a member because a negotiation sequence can
                // be split between two reads.
                if (iac_skip > 0) {
                    --iac_skip;
                    continue;
                }
                if (static_cast<unsigned char>(c) == 0xFF) {
                    iac_skip = 2;  // the target only negotiates: IAC, verb, option
                    continue;
                }
                if (state != State::ready) seen += c;
                if (c == '\n') {
                    if (state == State::ready) chat_line(now);
                    line.clear();
                } else if (c != '\r' && line.size() < line_limit) {
                    // Characters beyond line_limit are dropped until the next newline, so a target
                    // that sends no newlines cannot make the line grow without end.
                    line += c;
                }
            }
            if (state != State::ready) logon_progress(seen_before);
        }

        bool take_marker(const std::string &marker, std::size_t from)
        {
            // The search steps back by the marker's length, since the marker may have begun in an
            // earlier read. With "User-ID:" (8 characters) and 100 characters already searched, it
            // resumes at 92.
            const std::size_t start = from > marker.size() ? from - marker.size() : 0;
            const std::size_t at = seen.find(marker, start);
            if (at == std::string::npos) {
                // Only a tail as long as the marker is kept, which is enough to recognise a marker
                // whose start has already arrived.
                if (seen.size() > seen_limit) seen.erase(0, seen.size() - marker.size());
                return false;
            }
            // Text after the marker stays in seen, because the next prompt may have come in the
            // same read.
            seen.erase(0, at + marker.size());
            return true;
        }

        // The checks are separate ifs and not a chain, so one read holding several prompts can
        // advance several states. from returns to 0 after each match because take_marker has
        // erased the front of seen, and old offsets no longer apply.
        void logon_progress(std::size_t from)
        {
            const FleetConfig &cfg = fleet.config;
            if (state == State::want_user && take_marker("User-ID:", from)) {
                send(client_id(cfg.id_prefix, cfg.first_account + index) + "\r\n");
                state = State::want_password;
                from = 0;
            }
            if (state == State::want_password && take_marker("Password:", from)) {
                send(cfg.password + "\r\n");
                state = State::want_ready;
                from = 0;
            }
            if (state == State::want_ready && take_marker(cfg.ready_marker, from)) {
                state = State::ready;
                seen.clear();
                // The dialogue text is not used once the client is ready, so its memory is given
                // up instead of being held by each client for the whole run.
                seen.shrink_to_fit();
                ++fleet.ready;
                fleet.next_to_connect();
            }
        }

        // "...zq<step>.<sender>.<seq>.<intended us>..."
        void chat_line(std::int64_t now)
        {
            const std::size_t at = line.find("zq");
            if (at == std::string::npos) return;
            std::int64_t v[4];
            const char *p = line.data() + at + 2;
            const char *end = line.data() + line.size();
            for (int i = 0; i < 4; ++i) {
                auto r = std::from_chars(p, end, v[i]);
                if (r.ec != std::errc()) return;
                p = r.ptr + (i < 3 ? 1 : 0);
                if (i < 3 && (r.ptr >= end || *r.ptr != '.')) return;
            }
            const int step_no = static_cast<int>(v[0]);
            const int sender = static_cast<int>(v[1]);
            const std::int64_t seq = v[2];
            if (step_no != fleet.step.load(std::memory_order_relaxed)) return;  // a straggler of an earlier step
            // sender and seq are used as indexes into counts and last_seq below, so values outside
            // the current step's ranges must be dropped first.
            if (sender < 0 || sender >= fleet.config.senders || seq < 0 || seq >= fleet.max_seq) return;
            // A receiver resets its order tracking when it meets the first line of a new step. The
            // -1 lets line number 0 count as in order.
            if (step_seen != step_no) {
                step_seen = step_no;
                last_seq.assign(static_cast<std::size_t>(fleet.config.senders), -1);
            }
            // Latency runs from the intended time in the line and not from the actual write, so a
            // sender that falls behind adds its delay to the result.
            worker.latency.add(static_cast<std::uint64_t>(std::max<std::int64_t>(0, now - v[3])));
            fleet.counts[static_cast<std::size_t>(sender * fleet.max_seq + seq)].fetch_add(1,
                                                                                           std::memory_order_relaxed);
            // last keeps the highest number seen from this sender. If 7 is followed by 5, one
            // reordering is counted and last stays 7. A repeated number counts as reordered too.
            std::int64_t &last = last_seq[static_cast<std::size_t>(sender)];
            if (seq <= last)
                ++worker.reordered;
            else
                last = seq;
            worker.receptions.fetch_add(1, std::memory_order_relaxed);
            worker.last_receipt_us.store(now, std::memory_order_relaxed);
            // One client alone acknowledges lines, otherwise each line would earn its sender as
            // many credits as there are receivers. The credit is posted because the sender may
            // belong to another worker's thread.
            if (index == fleet.observer && fleet.closed_loop) {
                Client *s = fleet.clients[static_cast<std::size_t>(sender)].get();
                asio::post(s->worker.io, [s] { s->credit(); });
            }
        }

        void send(const std::string &text)
        {
            out += text;
            flush();
        }

        void flush()
        {
            // Only one write runs at a time. Text added meanwhile waits in out, and the completion
            // handler calls flush again to send it as one batch.
            if (writing || out.empty() || state == State::closed) return;
            writing = true;
            inflight.swap(out);
            out.clear();
            asio::async_write(socket, asio::buffer(inflight), [this](const error_code &e, std::size_t) {
                writing = false;
                inflight.clear();
                if (e) return fail();
                flush();
            });
        }

        void append_line(std::int64_t intended)
        {
            out += "!zq" + std::to_string(step) + '.' + std::to_string(index) + '.' + std::to_string(next_seq) + '.' +
                   std::to_string(intended) + "\r\n";
            ++next_seq;
            fleet.sent.fetch_add(1, std::memory_order_relaxed);
        }

        // Open loop: every line due by now goes out in one write.
        void on_timer()
        {
            if (!sending) return;
            const std::int64_t now = now_us();
            while (next_seq < total && intended(next_seq) <= now) append_line(intended(next_seq));
            flush();
            if (next_seq >= total) {
                sending = false;
                return;
            }
            // The timer is set to the absolute due time of the next line, so a late wake-up does
            // not shift the lines after it.
            timer.expires_at(std::chrono::steady_clock::time_point(std::chrono::microseconds(intended(next_seq))));
            timer.async_wait([this](const error_code &e) {
                if (!e) on_timer();
            });
        }

        std::int64_t intended(std::int64_t seq) const
        {
            return t0_us + static_cast<std::int64_t>((static_cast<double>(seq) + offset) * interval_us);
        }

        // Each credit sends one line, and the observer's receipt of that line brings the next
        // credit, which keeps the number in flight constant. The first credit after end_us, or
        // after the sender's numbers run out, ends its sending.
        void credit()
        {
            if (!sending) return;
            const std::int64_t now = now_us();
            if (now >= end_us || next_seq >= fleet.max_seq) {
                sending = false;
                return;
            }
            append_line(now);
            flush();
        }
    };

    FleetConfig config;
    std::vector<std::unique_ptr<Worker>> workers;
    // Declared after workers so that clients are destroyed first, because their sockets and timers
    // refer to the workers' io_contexts.
    std::vector<std::unique_ptr<Client>> clients;
    std::atomic<int> ready{0}, closed{0};
    std::atomic<int> connect_next{0};

    // Starts the next client's connection, if any is left (any thread).
    void next_to_connect()
    {
        // The atomic increment gives each caller a different index, even when clients on several
        // threads finish logging on at once. The counter runs past the last client, and those
        // calls do nothing.
        const int i = connect_next++;
        if (i >= config.clients) return;
        Client *c = clients[static_cast<std::size_t>(i)].get();
        asio::post(c->worker.io, [c] { c->start_connect(); });
    }
    std::atomic<int> step{0};
    std::atomic<std::uint64_t> sent{0};
    bool closed_loop = false;
    int observer = -1;
    std::int64_t max_seq = 1;
    std::vector<std::atomic<std::uint32_t>> counts;

    explicit Impl(FleetConfig c) : config(std::move(c))
    {
        // One client is held back from sending where there are at least two, so the observer,
        // which is the last client, is not also a sender.
        config.senders = std::clamp(config.senders, 1, std::max(1, config.clients - 1));
        config.threads = std::max(1, config.threads);
        for (int t = 0; t < config.threads; ++t) {
            auto w = std::make_unique<Worker>();
            // The guard keeps run() from returning while the worker has nothing to do. It must
            // exist before the thread starts, since no work is posted yet at that point.
            w->guard.emplace(w->io.get_executor());
            workers.push_back(std::move(w));
        }
        for (int i = 0; i < config.clients; ++i)
            clients.push_back(
                std::make_unique<Client>(*this, *workers[static_cast<std::size_t>(i % config.threads)], i));
        observer = config.clients - 1;
        // The threads start last, when the workers and clients they will use have all been built.
        for (auto &w : workers) w->thread = std::thread([p = w.get()] { p->io.run(); });
    }

    ~Impl()
    {
        // Closing needs the worker threads still running, as it waits for a handler on each
        // client. Only then are the contexts stopped and the threads joined.
        close_all();
        for (auto &w : workers) {
            w->guard.reset();
            w->io.stop();
            if (w->thread.joinable()) w->thread.join();
        }
    }

    // Runs fn on every worker's thread and waits until all have.
    template <class Fn>
    void on_workers(Fn fn)
    {
        // The work is posted to all workers before the first wait, so they run it in parallel and
        // fn must guard what it shares. Calling this from a worker's own thread would block that
        // thread on itself.
        std::vector<std::future<void>> done;
        for (auto &w : workers) {
            auto p = std::make_shared<std::promise<void>>();
            done.push_back(p->get_future());
            asio::post(w->io, [p, fn, wp = w.get()] {
                fn(*wp);
                p->set_value();
            });
        }
        for (auto &f : done) f.get();
    }

    template <class Fn>
    void on_client(Client &c, Fn fn)
    {
        // The handler shares ownership of the promise, so it stays alive until set_value has
        // returned, even if the waiting thread has already moved on.
        auto p = std::make_shared<std::promise<void>>();
        auto f = p->get_future();
        asio::post(c.worker.io, [p, fn, &c] {
            fn(c);
            p->set_value();
        });
        f.get();
    }

    void close_all()
    {
        for (auto &c : clients) {
            if (!c) continue;
            on_client(*c, [](Client &cl) {
                cl.sending = false;
                cl.fail();
            });
        }
    }

    std::uint64_t receptions() const
    {
        std::uint64_t n = 0;
        for (auto &w : workers) n += w->receptions.load(std::memory_order_relaxed);
        return n;
    }

    std::int64_t last_receipt() const
    {
        std::int64_t t = 0;
        for (auto &w : workers) t = std::max(t, w->last_receipt_us.load(std::memory_order_relaxed));
        return t;
    }

    std::uint64_t recipients() const
    {
        // The speaker is left out when the target does not echo his lines to him. With 100 clients
        // a line is then expected 99 times, otherwise 100 times.
        return static_cast<std::uint64_t>(config.speaker_hears_self ? config.clients : config.clients - 1);
    }

    StepResult run_step(bool closed, double rate, double seconds, int window)
    {
        // Steps are numbered from 1, so a client's initial step_seen of -1 matches none of them.
        const int step_no = step.load() + 1;
        closed_loop = closed;
        const std::int64_t per_sender = closed
                                            ? max_lines_per_step / config.senders
                                            : static_cast<std::int64_t>(std::ceil(rate / config.senders * seconds)) + 1;
        // For 1000 lines per second, 20 senders and 10 seconds this is 501 numbers each. A closed
        // loop has no known total, so each of the 20 gets the full share of 200000.
        max_seq = std::max<std::int64_t>(1, std::min(per_sender, max_lines_per_step / config.senders));
        // Atomics can be neither copied nor moved, so the vector cannot be resized and a new one
        // is built for each step.
        counts = std::vector<std::atomic<std::uint32_t>>(static_cast<std::size_t>(max_seq * config.senders));
        on_workers([](Worker &w) {
            w.latency = Histogram{};
            w.reordered = 0;
            w.receptions = 0;
            w.last_receipt_us = 0;
        });
        sent = 0;
        step = step_no;

        // The start lies 20 ms ahead to give time to arm the senders one after another before the
        // first line is due.
        const std::int64_t t0 = now_us() + 20000;
        const double interval = closed ? 0 : 1e6 * config.senders / rate;
        std::int64_t wanted_total = 0;
        for (int s = 0; s < config.senders; ++s) {
            Client &c = *clients[static_cast<std::size_t>(s)];
            const std::int64_t total =
                closed ? max_seq : static_cast<std::int64_t>(std::floor(rate / config.senders * seconds));
            // A sender's share is rounded down but is at least one line, here and in cl.total. The
            // two must agree, because the wait below compares this sum with the lines sent.
            wanted_total += closed ? 0 : std::max<std::int64_t>(total, 1);
            on_client(c, [&, s, total](Client &cl) {
                cl.step = step_no;
                cl.next_seq = 0;
                cl.closed_loop = closed;
                cl.sending = cl.state == Client::State::ready;
                cl.t0_us = t0;
                cl.end_us = t0 + static_cast<std::int64_t>(seconds * 1e6);
                cl.interval_us = interval;
                cl.offset = static_cast<double>(s) / config.senders;  // senders take turns
                cl.total = std::max<std::int64_t>(total, 1);
                if (!cl.sending) return;
                if (closed) {
                    cl.timer.expires_at(std::chrono::steady_clock::time_point(std::chrono::microseconds(t0)));
                    // window is captured by value because this handler runs later, while the
                    // surrounding lambda may use references since on_client waits for it to
                    // finish.
                    cl.timer.async_wait([&cl, window](const error_code &e) {
                        if (e) return;
                        for (int i = 0; i < window; ++i) cl.credit();
                    });
                } else {
                    cl.timer.expires_at(
                        std::chrono::steady_clock::time_point(std::chrono::microseconds(cl.intended(0))));
                    cl.timer.async_wait([&cl](const error_code &e) {
                        if (!e) cl.on_timer();
                    });
                }
            });
        }
        std::this_thread::sleep_for(
            std::chrono::microseconds(t0 - now_us() + static_cast<std::int64_t>(seconds * 1e6)));
        // Open loop: the last lines are due at the end; closed loop: the
        // senders stop at their next credit after the end.
        for (auto &cp : clients)
            if (cp->index < config.senders)
                on_client(*cp, [](Client &cl) {
                    if (cl.closed_loop) cl.sending = false;
                });
        // A sender that was not ready sends nothing, so the wanted total may never be reached. The
        // wait therefore ends at the latest 2 * seconds + 2 s after t0, which is 22 s for a 10 s
        // step.
        while (!closed && sent.load() < static_cast<std::uint64_t>(wanted_total) &&
               now_us() < t0 + static_cast<std::int64_t>(seconds * 2e6) + 2000000)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));

        // Drain: every line reached everybody, or nothing moved for a while.
        const std::uint64_t expected = sent.load() * recipients();
        std::uint64_t last_count = receptions();
        std::int64_t last_progress = now_us();
        const std::int64_t drain_start = last_progress;
        // Waiting ends when all expected receipts are in, when the count has not moved for 3 s, or
        // after 120 s in total. Slow progress restarts the 3 s but not the 120 s.
        while (receptions() < expected) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const std::uint64_t r = receptions();
            const std::int64_t now = now_us();
            if (r != last_count) {
                last_count = r;
                last_progress = now;
            } else if (now - last_progress > 3'000'000) {
                break;
            }
            if (now - drain_start > 120'000'000) break;
        }

        StepResult res;
        res.offered = closed ? 0 : rate;
        res.lines = sent.load();
        res.expected = expected;
        res.receptions = receptions();
        const std::int64_t last = last_receipt();
        // Time runs to the last receipt and not to the planned end, so a backlog that drains late
        // lowers the measured rate. Without any receipt the planned duration is used.
        res.seconds = last > t0 ? static_cast<double>(last - t0) / 1e6 : seconds;
        // The workers run at once: unguarded, their sums raced and lost
        // counts, and a percentile could run off the end of the histogram.
        std::mutex merging;
        on_workers([&res, &merging](Worker &w) {
            std::lock_guard lock(merging);
            res.latency.merge(w.latency);
            res.reordered += w.reordered;
        });
        const std::uint64_t want = recipients();
        for (int s = 0; s < config.senders; ++s) {
            const std::int64_t sent_by = std::min(max_seq, clients[static_cast<std::size_t>(s)]->next_seq);
            for (std::int64_t k = 0; k < sent_by; ++k) {
                const std::uint64_t c = counts[static_cast<std::size_t>(s * max_seq + k)].load();
                // Lines are judged one by one, so a surplus on one cannot hide a gap in another.
                // With 100 recipients, a count of 98 adds 2 to lost and a count of 101 adds 1 to
                // duplicated.
                if (c < want) res.lost += want - c;
                if (c > want) res.duplicated += c - want;
            }
        }
        return res;
    }
};

double StepResult::delivered() const
{
    if (seconds <= 0 || expected == 0 || lines == 0) return 0;
    // Dividing by the recipients turns single receipts back into whole lines. With 1000 lines,
    // 100000 expected and 95000 received in 10 s, the result is 95 lines per second.
    const double recipients = static_cast<double>(expected) / static_cast<double>(lines);
    return static_cast<double>(receptions) / recipients / seconds;
}

std::string client_id(const std::string &prefix, int index)
{
    char digits[16];
    // Index 7 with prefix "load" gives "load00007". Five digits is a minimum width, so larger
    // numbers simply get longer.
    std::snprintf(digits, sizeof digits, "%05d", index);
    return prefix + digits;
}

Fleet::Fleet(FleetConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

// Defined here because the unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
Fleet::~Fleet() = default;

double Fleet::connect_all(double timeout_s)
{
    const std::int64_t start = now_us();
    const int n = impl_->config.clients;
    // Only the first logging_on clients are started here. Each one that becomes ready or fails
    // starts another, which keeps about that many in the dialogue.
    for (int i = 0; i < std::min(n, std::max(1, impl_->config.logging_on)); ++i) impl_->next_to_connect();
    while (impl_->ready.load() + impl_->closed.load() < n) {
        if (now_us() - start > static_cast<std::int64_t>(timeout_s * 1e6))
            throw std::runtime_error("only " + std::to_string(impl_->ready.load()) + " of " + std::to_string(n) +
                                     " clients ready after " + std::to_string(timeout_s) + " s");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Failed clients also end the wait above, so they are checked separately, and a single one
    // makes the whole connect fail.
    if (impl_->closed.load() > 0)
        throw std::runtime_error(std::to_string(impl_->closed.load()) + " of " + std::to_string(n) +
                                 " clients were refused or cut off while logging on");
    return static_cast<double>(now_us() - start) / 1e6;
}

StepResult Fleet::closed_loop(double seconds, int window)
{
    return impl_->run_step(true, 0, seconds, window);
}

StepResult Fleet::open_loop(double rate, double seconds)
{
    return impl_->run_step(false, rate, seconds, 0);
}

void Fleet::close_all()
{
    impl_->close_all();
}

}  // namespace karven::load
