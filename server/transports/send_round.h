// The socket writes of one round of output, made side by side on a few
// threads while the loop's thread waits for them.
//
// A round of chat lines or a logon notice reaches every reader at once, one
// send each, and at a few thousand readers those sends are most of the
// loop's time: the kernel copies the bytes into each socket and wakes each
// reader.  The sockets are independent, so the kernel takes sends to
// different ones in parallel.  The loop's thread hands the round's sends
// out and sleeps until they are made; it touches none of the connections
// meanwhile and the threads touch nothing but the bytes and the socket, so
// the connections need no lock, and each connection's bytes leave in order
// (one send of its in a round, what the socket did not take then goes on as
// an asynchronous write on the loop's thread).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace karven::host::transports {

// One send on a non-blocking socket: the bytes it took (0 when it had no
// room), or -errno.
long send_some(int fd, std::string_view bytes);

class SendRound {
public:
    // What a connection gives the round; called on the loop's thread.
    class Writer {
    public:
        // The socket and the bytes to send, asked at the round's end, once
        // no more output can join them: empty sends nothing.
        virtual int round_socket() = 0;
        virtual std::string_view round_bytes() = 0;
        // What send_some said.
        virtual void round_sent(long result) = 0;

    protected:
        ~Writer() = default;
    };

    // Below this many sends a round is made on the loop's thread: handing
    // it out costs a wake-up of every thread.
    static constexpr std::size_t parallel_from = 32;

    // threads: those that make the sends of a large round (at least 1).
    explicit SendRound(unsigned threads);
    ~SendRound();
    SendRound(const SendRound &) = delete;
    SendRound &operator=(const SendRound &) = delete;

    // The threads a host uses on this machine when the setting says "auto":
    // a few, leaving a core to the loop; none on a single core.
    static unsigned automatic_threads();

    // The writer's send waits for the round's end; `writer` stays alive
    // until then.
    void add(std::shared_ptr<Writer> writer);
    // The round's end: every send made, then each writer told, in the order
    // they were added.
    void finish();

private:
    struct Send {
        std::shared_ptr<Writer> writer;
        int fd = -1;
        std::string_view bytes;
        long result = 0;
    };
    void work();
    void send_share();

    std::vector<Send> sends_;
    std::vector<std::jthread> threads_;
    std::mutex mutex_;
    std::condition_variable start_, done_;
    unsigned long round_ = 0;            // rounds handed out; a thread waits for the next
    std::atomic<std::size_t> next_ = 0;  // the first send nobody has taken yet
    unsigned working_ = 0;               // threads not yet back from this round
    bool stopping_ = false;
};

}  // namespace karven::host::transports
