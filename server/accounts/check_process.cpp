#include "server/accounts/check_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "server/accounts/accounts_state.h"
#include "server/accounts/test_seams.h"

namespace karven::host {

namespace {

// A request: the hash's length (4 bytes), the hash, the password.  A longer
// password than fits is checked in-thread.  The answer is one byte.
constexpr std::size_t max_request = 16 * 1024;
constexpr char matched = '1', not_matched = '0';

// The child's descriptor: everything else is closed.
constexpr int child_fd = 3;

// After fork only the forking thread exists in the child, and a lock another
// thread held stays held: the child calls nothing that may take one (no
// logging, no sodium_init: libsodium is initialised by the parent before it
// forks, and its check takes no lock).  glibc's malloc is made usable in the
// child by fork itself.
[[noreturn]] void child_main(int fd, pid_t parent)
{
    // Killed with the thread that forked it (the host's end, however it
    // ends, included): a child stuck in a check reads no socket, so the
    // socket's close alone would leave it behind.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(1);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2}) ::signal(sig, SIG_IGN);
    if (fd != child_fd) {
        if (::dup2(fd, child_fd) < 0) ::_exit(1);
        ::close(fd);
    }
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0)
        for (int std_fd = 0; std_fd < child_fd; ++std_fd) ::dup2(null, std_fd);
    ::close_range(child_fd + 1, ~0U, 0);

    static char request[max_request];
    for (;;) {
        const ssize_t n = ::recv(child_fd, request, sizeof request, 0);
        if (n == 0) ::_exit(0);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::_exit(1);
        }
        char answer = not_matched;
        std::uint32_t hash_length = 0;
        if (static_cast<std::size_t>(n) >= sizeof hash_length) {
            std::memcpy(&hash_length, request, sizeof hash_length);
            const std::size_t password_at = sizeof hash_length + hash_length;
            char hash[crypto_pwhash_STRBYTES];
            if (hash_length < sizeof hash && password_at <= static_cast<std::size_t>(n)) {
                std::memcpy(hash, request + sizeof hash_length, hash_length);
                hash[hash_length] = '\0';
                if (crypto_pwhash_str_verify(hash, request + password_at, static_cast<std::size_t>(n) - password_at) ==
                    0)
                    answer = matched;
            }
        }
        sodium_memzero(request, static_cast<std::size_t>(n));
        if (::send(child_fd, &answer, 1, MSG_NOSIGNAL) != 1) ::_exit(1);
    }
}

// Waits up to `deadline` for the one-byte answer: 1 when it came, 0 when the
// time was up first, -1 when the socket failed or closed (errno set, 0 for a
// close).  The kernel keeps the time: the host's own clocks may be run fast
// (tests under a fast clock), a socket's time-out is not.
int receive_answer(int fd, char &answer, std::chrono::milliseconds deadline)
{
    const long long ms = std::max<long long>(deadline.count(), 1);
    const timeval limit{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) return -1;
    for (;;) {
        const ssize_t got = ::recv(fd, &answer, 1, 0);
        if (got == 1) return 1;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        if (got == 0) errno = 0;
        return -1;
    }
}

}  // namespace

void stall_check_processes(bool on)
{
    accounts_state().stall_checks = on;
}

CheckProcess::~CheckProcess()
{
    stop();
}

bool CheckProcess::start()
{
    if (sodium_init() < 0) return false;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
        spdlog::warn("password checks: no socket pair for a check process ({}); checking in the pool's threads",
                     std::strerror(errno));
        return false;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) child_main(fds[1], parent);
    ::close(fds[1]);
    if (pid < 0) {
        spdlog::warn("password checks: cannot start a check process ({}); checking in the pool's threads",
                     std::strerror(errno));
        ::close(fds[0]);
        return false;
    }
    pid_ = pid;
    fd_ = fds[0];
    return true;
}

void CheckProcess::stop()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (pid_ > 0) {
        // Idle, it would end on the close; one that is stuck would not, and
        // it holds nothing but memory.
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
}

CheckAnswer CheckProcess::check(const std::string &hash, const std::string &password,
                                std::chrono::milliseconds deadline)
{
    const auto hash_length = static_cast<std::uint32_t>(hash.size());
    if (sizeof hash_length + hash.size() + password.size() > max_request) return CheckAnswer::no_process;
    if (fd_ < 0 && !start()) return CheckAnswer::no_process;
    char request[max_request];
    std::memcpy(request, &hash_length, sizeof hash_length);
    std::memcpy(request + sizeof hash_length, hash.data(), hash.size());
    std::memcpy(request + sizeof hash_length + hash.size(), password.data(), password.size());
    const std::size_t length = sizeof hash_length + hash.size() + password.size();
    const bool sent = ::send(fd_, request, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
    sodium_memzero(request, length);
    if (sent && accounts_state().stall_checks) ::kill(pid_, SIGSTOP);
    char answer = 0;
    const int got = sent ? receive_answer(fd_, answer, deadline) : -1;
    if (got == 1 && (answer == matched || answer == not_matched))
        return answer == matched ? CheckAnswer::matched : CheckAnswer::mismatched;
    const pid_t child = pid_;
    const int error = errno;
    stop();
    if (got == 0) {
        spdlog::warn("password checks: the check process {} gave no answer within {} ms; it is killed, and the "
                     "caller is asked to try again",
                     child, deadline.count());
        return CheckAnswer::timed_out;
    }
    spdlog::warn("password checks: the check process {} did not answer ({}); starting another", child,
                 got == -1 && error == 0 ? "it ended" : std::strerror(error));
    return CheckAnswer::no_process;
}

}  // namespace karven::host
