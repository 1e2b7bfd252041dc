/*
 * Claims a data folder for one process with a non-blocking exclusive flock, and leaves the process
 * id in the locked file. Both public ways in end in the private constructor, where in_use decides
 * whether a held lock is flagged or thrown. The lock lasts as long as the open descriptor.
 */
#include "server/common/data_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "server/common/common.h"

namespace karven::host {

namespace {

constexpr const char *lock_name = "host.lock";

std::string read_pid(int fd)
{
    char buf[32] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    std::string pid = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
    // A holder that has locked a new file but not yet written its id also reads as "unknown".
    return pid.empty() ? "unknown" : pid;
}

}  // namespace

DataFolderLock::DataFolderLock(const std::filesystem::path &dir) : DataFolderLock(dir, nullptr) {}

std::unique_ptr<DataFolderLock> DataFolderLock::try_take(const std::filesystem::path &dir)
{
    bool in_use = false;
    std::unique_ptr<DataFolderLock> lock(new DataFolderLock(dir, &in_use));
    if (in_use) lock.reset();
    return lock;
}

// in_use: where to say that another process holds the lock, instead of
// throwing.
DataFolderLock::DataFolderLock(const std::filesystem::path &dir, bool *in_use)
{
    const std::filesystem::path path = dir / lock_name;
    // No O_TRUNC, since the file may still carry a running holder's id. O_CLOEXEC keeps executed
    // programs from inheriting the lock.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw StartupError(path.string() + ": cannot open the lock file: " + std::strerror(errno));
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // Saved before read_pid and close can change errno. The throws below run no destructor, so
        // the descriptor is closed by hand.
        const int err = errno;
        const std::string pid = err == EWOULDBLOCK ? read_pid(fd_) : std::string();
        ::close(fd_);
        fd_ = -1;
        if (err == EWOULDBLOCK && in_use != nullptr) {
            *in_use = true;
            return;
        }
        if (err == EWOULDBLOCK)
            throw StartupError("data folder " + dir.string() + " is in use by a running server (process " + pid +
                               "); stop it first");
        throw StartupError(path.string() + ": cannot lock: " + std::strerror(err));
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Without truncating first, "99\n" written over "12345\n" would leave "99\n45\n".
    if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        const int err = errno;
        ::close(fd_);
        fd_ = -1;
        throw StartupError(path.string() + ": cannot write the process id: " + std::strerror(err));
    }
}

DataFolderLock::~DataFolderLock()
{
    // Closing releases the lock.  The file stays: removing it would race with
    // a server that opened it meanwhile and locks a file nobody else sees.
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace karven::host
