// `karven-host backup` and `restore`: the whole data folder in one file.
//
// The file is a POSIX tar archive (ustar), so `tar tf` lists it: every
// database of the folder as of one moment (the running server takes the
// snapshot between two of its events when asked over its control socket,
// server/transports/control_socket.h; without a server the tool holds the
// folder's lock while it copies), and every other file of the folder
// (settings, message files, lists) as it is.  The
// lock file and SQLite's -wal, -shm and -journal files are left out: each
// copied database holds all of what they held.
#pragma once

#include <filesystem>

#include "server/common/export.h"

namespace karven::host::tools {

// Writes the archive of `data` to `to`, which must not exist yet (it
// appears whole or not at all).  Returns the number of files archived.
// Throws StartupError.
KARVEN_HOST_EXPORT int backup_data_folder(const std::filesystem::path &data, const std::filesystem::path &to);

// Unpacks an archive written by backup into `data`, a folder that must not
// exist or be empty (made mode 0700).  The archive is unpacked beside it and
// every database checked by SQLite's integrity check first; only then does
// the folder appear, and on any fault it never does.  Returns the
// number of files restored.  Throws StartupError.
KARVEN_HOST_EXPORT int restore_data_folder(const std::filesystem::path &from, const std::filesystem::path &data);

}  // namespace karven::host::tools
