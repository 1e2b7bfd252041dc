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
// that finishes queued work still has it) and ends when its socket closes,
// which is also when the host ends, however it ends.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace karven::host {

class CheckProcess {
public:
    CheckProcess() = default;
    CheckProcess(const CheckProcess &) = delete;
    CheckProcess &operator=(const CheckProcess &) = delete;
    // Closes the socket (the child ends) and reaps the child.
    ~CheckProcess();

    // Whether `password` is the one `hash` was made from, answered by the
    // child (started on first use, started again after it failed); none
    // when there is no child to ask or it did not answer, and the caller
    // checks on its own thread.
    std::optional<bool> check(const std::string &hash, const std::string &password);

    // The running child, -1 when none (tests).
    pid_t pid() const { return pid_; }

private:
    bool start();
    void stop();

    pid_t pid_ = -1;
    int fd_ = -1;
};

}  // namespace karven::host
