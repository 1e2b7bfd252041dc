// One server per data folder: an advisory lock (flock) on host.lock in the
// folder, held for the life of the object.  The file holds the holder's
// process id so that a refused start can name the server that runs.
#pragma once

#include <filesystem>
#include <memory>

#include "server/common/export.h"

namespace karven::host {

class DataFolderLock {
public:
    // Takes the lock on dir/host.lock (creating the file, mode 0600).
    // Throws StartupError, one line naming the folder and the running
    // server's process id, when another process holds it.
    KARVEN_HOST_EXPORT explicit DataFolderLock(const std::filesystem::path &dir);
    KARVEN_HOST_EXPORT ~DataFolderLock();
    // The lock when no other process holds it, nullptr when one does (a
    // server runs); throws StartupError when the file cannot be used.
    static std::unique_ptr<DataFolderLock> try_take(const std::filesystem::path &dir);
    DataFolderLock(const DataFolderLock &) = delete;
    DataFolderLock &operator=(const DataFolderLock &) = delete;

private:
    DataFolderLock(const std::filesystem::path &dir, bool *in_use);
    int fd_ = -1;
};

}  // namespace karven::host
