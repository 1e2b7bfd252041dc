// One moment of every database of a data folder.  A read transaction is
// opened on each database in turn; whoever takes the snapshot makes sure
// nothing writes between the first and the last (the server takes it on
// its one loop between two events, a tool while it holds the folder's
// lock), so the copies made from it later, on any thread and for as long
// as they take, show every database as it was at that one moment.  The
// databases are in WAL mode: a held read transaction never blocks writers.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace karven::host {

// The SQLite databases of a folder by their file header, by name; the
// -wal, -shm and -journal files beside them never count.
std::vector<std::string> database_files(const std::filesystem::path &dir);

// SQLite's integrity check of one database file: "ok", or what is wrong.
std::string database_integrity(const std::filesystem::path &db);

class DatabaseSnapshot {
public:
    // Throws StartupError naming the database that could not be read.
    explicit DatabaseSnapshot(const std::filesystem::path &dir);
    ~DatabaseSnapshot();
    DatabaseSnapshot(const DatabaseSnapshot &) = delete;
    DatabaseSnapshot &operator=(const DatabaseSnapshot &) = delete;

    // Writes each database as one self-contained file `to`/name (none may
    // exist yet); returns how many.  Throws StartupError.  Once only.
    int write_copies(const std::filesystem::path &to);
    std::vector<std::string> names() const;

private:
    std::filesystem::path dir_;
    std::vector<std::pair<std::string, sqlite3 *>> open_;
};

}  // namespace karven::host
