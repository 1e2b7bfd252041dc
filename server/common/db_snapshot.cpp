/*
 * Finds the SQLite databases of a folder, holds a read transaction on each and copies them over
 * those same connections. The constructor fills open_ with one connection per database,
 * write_copies uses each as the source of a backup, and the destructor ends the transactions.
 * database_integrity stands apart and opens a connection of its own.
 */
#include "server/common/db_snapshot.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "server/common/common.h"

namespace karven::host {

namespace fs = std::filesystem;

namespace {

bool is_sqlite_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    char head[16] = {};
    in.read(head, sizeof head);
    // The 16 bytes compared are the 15 characters and the literal's closing NUL, which belongs to
    // the header. A shorter file, an empty one included, fails the read and so does not count.
    return in && std::memcmp(head, "SQLite format 3", 16) == 0;
}

bool ends_with(const std::string &name, const char *suffix)
{
    const std::size_t n = std::strlen(suffix);
    return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
}

}  // namespace

std::vector<std::string> database_files(const fs::path &dir)
{
    std::vector<std::string> out;
    std::error_code ec;
    // When the folder cannot be opened, ec is set and the loop runs zero times; the check after it
    // then throws.
    for (const auto &entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || ends_with(name, "-wal") || ends_with(name, "-shm") ||
            ends_with(name, "-journal"))
            continue;
        if (is_sqlite_file(entry.path())) out.push_back(name);
    }
    if (ec) throw StartupError(dir.string() + ": " + ec.message());
    std::sort(out.begin(), out.end());
    return out;
}

std::string database_integrity(const fs::path &db)
{
    sqlite3 *h = nullptr;
    std::string result = "cannot be opened";
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        // Only the first row is read: a sound database gives the single row "ok", a damaged one
        // its first finding.
        if (sqlite3_prepare_v2(h, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            result = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
        else
            result = sqlite3_errmsg(h);
        sqlite3_finalize(st);
    }
    // A failed open can still leave a handle, so this runs on both paths; closing nullptr does
    // nothing.
    sqlite3_close(h);
    return result;
}

DatabaseSnapshot::DatabaseSnapshot(const fs::path &dir) : dir_(dir)
{
    try {
        for (const std::string &name : database_files(dir)) {
            sqlite3 *db = nullptr;
            const fs::path path = dir / name;
            const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
            // Stored before rc is checked, since the catch block closes just what open_ holds and
            // a failed open can leave a handle too.
            open_.emplace_back(name, db);
            if (rc != SQLITE_OK) throw StartupError(path.string() + ": cannot be opened: " + sqlite3_errmsg(db));
            // A writer's commit is short; it is waited out rather than failed.
            sqlite3_busy_timeout(db, 5000);
            // The first read fixes what this connection sees until it ends.
            if (sqlite3_exec(db, "BEGIN; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) != SQLITE_OK)
                throw StartupError(path.string() + ": cannot be read: " + sqlite3_errmsg(db));
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the connections
        // opened so far are closed here, which also ends their transactions.
        for (auto &[name, db] : open_) sqlite3_close(db);
        throw;
    }
}

DatabaseSnapshot::~DatabaseSnapshot()
{
    for (auto &[name, db] : open_) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
}

std::vector<std::string> DatabaseSnapshot::names() const
{
    std::vector<std::string> out;
    for (const auto &[name, db] : open_) out.push_back(name);
    return out;
}

int DatabaseSnapshot::write_copies(const fs::path &to)
{
    int copied = 0;
    for (auto &entry : open_) {
        // Named, not bound: clang 14 lets no lambda capture a structured binding.
        const auto &name = entry.first;
        sqlite3 *src = entry.second;
        const fs::path target = to / name;
        std::error_code ec;
        if (fs::exists(target, ec)) throw StartupError(target.string() + ": already exists");
        sqlite3 *dst = nullptr;
        auto fail = [&](const std::string &why) {
            // The reason was copied into a std::string before this call, so closing dst cannot
            // invalidate the text from sqlite3_errmsg.
            sqlite3_close(dst);
            return StartupError((dir_ / name).string() + ": not copied: " + why);
        };
        if (sqlite3_open_v2(target.c_str(), &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            throw fail(dst ? sqlite3_errmsg(dst) : "the copy cannot be created");
        sqlite3_backup *b = sqlite3_backup_init(dst, "main", src, "main");
        if (b == nullptr) throw fail(sqlite3_errmsg(dst));
        // One step: the source's open read transaction is the one it reads.
        const int rc = sqlite3_backup_step(b, -1);
        // Must come before dst is closed, on failure too: sqlite3_close refuses a connection with
        // an unfinished backup.
        sqlite3_backup_finish(b);
        if (rc != SQLITE_DONE) throw fail(sqlite3_errstr(rc));
        // The copy stands alone in its one file, whatever mode the source had.
        sqlite3_exec(dst, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
        if (sqlite3_close(dst) != SQLITE_OK) throw StartupError(target.string() + ": the copy could not be closed");
        ++copied;
    }
    return copied;
}

}  // namespace karven::host
