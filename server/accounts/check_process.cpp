#include "server/accounts/check_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace karven::host {

namespace {

// A request: the hash's length (4 bytes), the hash, the password.  A longer
// password than fits is checked in-thread.  The answer is one byte.
constexpr std::size_t max_request = 16 * 1024;
constexpr char matched = '1', not_matched = '0';

// A check takes a fraction of a second; a child silent for this long is
// taken for stuck.
constexpr int answer_seconds = 60;

// The child's descriptor: everything else is closed.
constexpr int child_fd = 3;

// After fork only the forking thread exists in the child, and a lock another
// thread held stays held: the child calls nothing that may take one (no
// logging, no sodium_init: libsodium is initialised by the parent before it
// forks, and its check takes no lock).  glibc's malloc is made usable in the
// child by fork itself.
[[noreturn]] void child_main(int fd)
{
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

}  // namespace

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
    const pid_t pid = ::fork();
    if (pid == 0) child_main(fds[1]);
    ::close(fds[1]);
    if (pid < 0) {
        spdlog::warn("password checks: cannot start a check process ({}); checking in the pool's threads",
                     std::strerror(errno));
        ::close(fds[0]);
        return false;
    }
    const timeval limit{answer_seconds, 0};
    ::setsockopt(fds[0], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    pid_ = pid;
    fd_ = fds[0];
    return true;
}

void CheckProcess::stop()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (pid_ > 0) {
        int status = 0;
        // Closed, it ends within one check; one that hangs is not waited for.
        for (int tries = 0; ::waitpid(pid_, &status, WNOHANG) == 0; ++tries) {
            if (tries == 100 * answer_seconds) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            ::usleep(10000);
        }
    }
    pid_ = -1;
}

std::optional<bool> CheckProcess::check(const std::string &hash, const std::string &password)
{
    const auto hash_length = static_cast<std::uint32_t>(hash.size());
    if (sizeof hash_length + hash.size() + password.size() > max_request) return std::nullopt;
    if (fd_ < 0 && !start()) return std::nullopt;
    char request[max_request];
    std::memcpy(request, &hash_length, sizeof hash_length);
    std::memcpy(request + sizeof hash_length, hash.data(), hash.size());
    std::memcpy(request + sizeof hash_length + hash.size(), password.data(), password.size());
    const std::size_t length = sizeof hash_length + hash.size() + password.size();
    const bool sent = ::send(fd_, request, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
    sodium_memzero(request, length);
    char answer = 0;
    ssize_t got = -1;
    if (sent) {
        do {
            got = ::recv(fd_, &answer, 1, 0);
        } while (got < 0 && errno == EINTR);
    }
    if (got == 1 && (answer == matched || answer == not_matched)) return answer == matched;
    spdlog::warn("password checks: the check process {} did not answer ({}); starting another", pid_,
                 got == 0 ? "it ended" : std::strerror(errno));
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    stop();
    return std::nullopt;
}

}  // namespace karven::host
