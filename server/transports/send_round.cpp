#include "server/transports/send_round.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace karven::host::transports {

namespace {

// Sends a thread takes at a time: few enough that the threads share a
// round evenly, enough that taking them costs nothing beside the sends.
constexpr std::size_t sends_per_take = 8;

}  // namespace

long send_some(int fd, std::string_view bytes)
{
    // MSG_NOSIGNAL: a caller who hung up is an error here, not a signal.
    for (;;) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -errno;
    }
}

SendRound::SendRound(unsigned threads)
{
    threads_.reserve(std::max(threads, 1u));
    for (unsigned i = 0; i < std::max(threads, 1u); ++i) threads_.emplace_back([this] { work(); });
}

SendRound::~SendRound()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    start_.notify_all();
    threads_.clear();  // joins
}

unsigned SendRound::automatic_threads()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return cores <= 1 ? 0 : std::min(cores - 1, 4u);
}

void SendRound::add(std::shared_ptr<Writer> writer)
{
    Send s;
    s.writer = std::move(writer);
    sends_.push_back(std::move(s));
}

void SendRound::send_share()
{
    for (;;) {
        std::size_t i = next_.fetch_add(sends_per_take, std::memory_order_relaxed);
        if (i >= sends_.size()) return;
        const std::size_t end = std::min(i + sends_per_take, sends_.size());
        for (; i < end; ++i)
            if (!sends_[i].bytes.empty()) sends_[i].result = send_some(sends_[i].fd, sends_[i].bytes);
    }
}

void SendRound::work()
{
    unsigned long seen = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            start_.wait(lock, [&] { return stopping_ || round_ != seen; });
            if (stopping_) return;
            seen = round_;
        }
        send_share();
        std::lock_guard lock(mutex_);
        if (--working_ == 0) done_.notify_one();
    }
}

void SendRound::finish()
{
    if (sends_.empty()) return;
    for (Send &s : sends_) {
        s.fd = s.writer->round_socket();
        s.bytes = s.writer->round_bytes();
    }
    if (sends_.size() < parallel_from) {
        for (Send &s : sends_)
            if (!s.bytes.empty()) s.result = send_some(s.fd, s.bytes);
    } else {
        std::unique_lock lock(mutex_);
        next_.store(0, std::memory_order_relaxed);
        working_ = static_cast<unsigned>(threads_.size());
        ++round_;
        start_.notify_all();
        // Every thread comes back before the round is over: none of them
        // may still look at the sends when the next round fills them.
        done_.wait(lock, [&] { return working_ == 0; });
    }
    // A writer told may start the next round's output; the list is ours
    // to empty first.
    std::vector<Send> made;
    made.swap(sends_);
    for (Send &s : made) s.writer->round_sent(s.result);
    made.clear();
    if (sends_.empty()) sends_.swap(made);  // keep the room for the next round
}

}  // namespace karven::host::transports
