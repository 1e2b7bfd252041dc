// A process of its own for one password-pool thread's checks.
//
// Argon2id maps its 64 MiB afresh for every run and unmaps it after.  In one
// process those map changes take the address space's lock and stop every
// other thread that touches memory, so threads of one process level off at
// what a few cores do; processes of their own scale with the cores.  Each
// pool thread therefore hands its checks to a child process it starts on its
// first check, over a socket pair, and waits for the answer (so the memory
// bound of the pool holds: one run per thread at a time).
//
// The child is forked from the pool thread and does nothing but checks: it
// closes every other descriptor, ignores the terminal's signals (a shutdown
// that finishes queued work still has it) and ends when its socket closes.
// A child forked from a threaded process can hang for good (a lock another
// thread held at the fork, under the sanitizers' allocator for one), so a
// check has a deadline, after which the child is killed; and the kernel
// kills the child when its thread or the host ends, however they end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace karven::host {

enum class CheckAnswer {
    matched,
    mismatched,
    // No child to ask (none could be started, the request is too long, or
    // it ended): the caller checks on its own thread.
    no_process,
    // The child did not answer by the deadline and was killed: nothing is
    // known about the password; the next check starts another child.
    timed_out,
};

// How long a child has for one answer.  A check takes a fraction of a
// second; a child silent for this long is taken for stuck.
inline constexpr std::chrono::milliseconds check_deadline{10000};

class CheckProcess {
public:
    CheckProcess() = default;
    CheckProcess(const CheckProcess &) = delete;
    CheckProcess &operator=(const CheckProcess &) = delete;
    // Kills the child (it holds nothing but memory) and reaps it.
    ~CheckProcess();

    // Whether `password` is the one `hash` was made from, answered by the
    // child (started on first use, and again after one ended or was killed)
    // within `deadline`.
    CheckAnswer check(const std::string &hash, const std::string &password,
                      std::chrono::milliseconds deadline = check_deadline);

    // The running child, -1 when none (tests).
    pid_t pid() const { return pid_; }

private:
    bool start();
    void stop();

    pid_t pid_ = -1;
    int fd_ = -1;
};

}  // namespace karven::host
