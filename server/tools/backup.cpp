/*
 * Packs a data folder into one tar archive and unpacks such an archive into a new folder. The
 * backup side lists the files, copies databases through SQLite first, and builds the archive in a
 * work folder beside the target; only a finished, flushed archive gets the target's name. The
 * restore side reads the archive block by block, checks each header before creating its file, and
 * checks the databases once all members are out. Both sides share the 512-byte block layout and
 * the file name rule, so a change to one must be matched in the other. Faults leave as
 * StartupError, and destructors then clear up the partial work.
 */
#include "server/tools/backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/common/common.h"

namespace karven::host::tools {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t block = 512;
// The size field holds 11 digits and a closing NUL, so the limit is 8^11 - 1 = 8589934591 bytes,
// one less than 8 GiB.
constexpr std::uintmax_t largest_member = 077777777777ULL;  // 11 octal digits

// Goes by content, not by file name. The literal is 15 characters plus its NUL, which together
// make the 16 bytes compared. A file shorter than that fails the read and counts as an ordinary
// file.
bool is_sqlite_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    char head[16] = {};
    in.read(head, sizeof head);
    return in && std::memcmp(head, "SQLite format 3", 16) == 0;
}

bool skipped(const std::string &name)
{
    auto ends = [&](const char *suffix) {
        const std::size_t n = std::strlen(suffix);
        // The length test comes first because the subtraction would wrap for a name shorter than
        // the suffix. For "host.db-wal" (11) and "-wal" (4) the comparison starts at 7.
        return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
    };
    return name == "host.lock" || ends("-wal") || ends("-shm") || ends("-journal");
}

// A plain file name: what a restore may create in the new folder.
bool plain_name(const std::string &name)
{
    // The tar name field has 100 bytes; at most 99 characters leave room for a NUL, and
    // write_header copies the name relying on this limit.
    if (name.empty() || name == "." || name == ".." || name.size() >= 100) return false;
    return std::all_of(name.begin(), name.end(),
                       [](unsigned char c) { return c > 0x20 && c < 0x7F && c != '/' && c != '\\'; });
}

// Owns one descriptor and closes it on every way out, exceptions included. Copying is deleted
// since two owners would close the same number twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    // Hands the descriptor to the caller; the -1 left behind keeps the destructor from closing it
    // again.
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Loops because write may take only part of the data or be interrupted by a signal. The path
// serves only for the error message, and n == 0 writes nothing.
void write_all(int fd, const void *data, std::size_t n, const fs::path &path)
{
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) throw StartupError(path.string() + ": cannot be written: " + std::strerror(errno));
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Writes width - 1 zero-padded digits and a NUL: width 8 and 0600 give "0000600". The value must
// fit those digits, as snprintf would cut off the rest.
void octal(char *field, std::size_t width, std::uintmax_t value)
{
    std::snprintf(field, width, "%0*jo", static_cast<int>(width - 1), value);
}

void write_header(int fd, const std::string &name, std::uintmax_t size, const fs::path &to)
{
    char h[block] = {};
    std::memcpy(h, name.data(), name.size());
    octal(h + 100, 8, 0600);
    octal(h + 108, 8, 0);
    octal(h + 116, 8, 0);
    octal(h + 124, 12, size);
    octal(h + 136, 12, static_cast<std::uintmax_t>(std::time(nullptr)));
    h[156] = '0';
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    // The checksum is defined over the header with its own field read as eight spaces, so the
    // spaces go in before the sum and every other field must be filled by then.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);
    h[155] = ' ';
    write_all(fd, h, block, to);
}

// Appends one member: the file's bytes, padded to whole blocks.
void add_member(int out, const std::string &name, const fs::path &file, const fs::path &to)
{
    Fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) throw StartupError(file.string() + ": cannot be read: " + std::strerror(errno));
    // The size is taken once, since the header holding it goes out before the data.
    const off_t size = ::lseek(in.get(), 0, SEEK_END);
    if (size < 0 || ::lseek(in.get(), 0, SEEK_SET) != 0)
        throw StartupError(file.string() + ": cannot be read: " + std::strerror(errno));
    if (static_cast<std::uintmax_t>(size) > largest_member)
        throw StartupError(file.string() + ": larger than a backup member may be (8 GiB)");
    write_header(out, name, static_cast<std::uintmax_t>(size), to);
    std::vector<char> buf(1 << 16);
    off_t left = size;
    while (left > 0) {
        // Never asks for more than the size announced, so bytes appended meanwhile are left out
        // and the next header still falls on a block boundary. A file that shrank gives 0 here and
        // ends the backup.
        const ssize_t n = ::read(in.get(), buf.data(), static_cast<std::size_t>(std::min<off_t>(left, 1 << 16)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw StartupError(file.string() + ": changed while it was copied");
        write_all(out, buf.data(), static_cast<std::size_t>(n), to);
        left -= n;
    }
    // The outer remainder turns a full block of padding into none: 1000 bytes need 512 - 488 = 24
    // zeros, 1024 bytes need 0.
    const std::size_t pad = (block - static_cast<std::size_t>(size) % block) % block;
    const char zeros[block] = {};
    write_all(out, zeros, pad, to);
}

// A consistent copy of a database that a server may be writing: SQLite's
// online backup in one step, tried again while a writer holds it.
void copy_database(const fs::path &from, const fs::path &to)
{
    sqlite3 *src = nullptr, *dst = nullptr;
    // Closes both handles and returns the error to throw. The message arrives as a std::string,
    // already copied out of the connection before that connection is closed. Closing a null handle
    // does nothing.
    auto fail = [&](const std::string &why) {
        sqlite3_close(src);
        sqlite3_close(dst);
        return StartupError(from.string() + ": not backed up: " + why);
    };
    if (sqlite3_open_v2(from.c_str(), &src, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        throw fail(src ? sqlite3_errmsg(src) : "cannot be opened");
    sqlite3_busy_timeout(src, 5000);
    if (sqlite3_open_v2(to.c_str(), &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        throw fail(dst ? sqlite3_errmsg(dst) : "the copy cannot be created");
    sqlite3_backup *b = sqlite3_backup_init(dst, "main", src, "main");
    if (b == nullptr) throw fail(sqlite3_errmsg(dst));
    int rc;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // -1 copies all remaining pages in a single step. Busy and locked are the results worth
    // another try; the deadline is looked at only after such a step, so a copy in progress is not
    // cut off by it.
    while ((rc = sqlite3_backup_step(b, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        if (std::chrono::steady_clock::now() > give_up) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Must come before the handles are closed, because SQLite refuses to close a connection with
    // an unfinished backup. The verdict is still the rc of the last step.
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE) throw fail(sqlite3_errstr(rc));
    // The copy stands alone in its one file, whatever mode the source had.
    sqlite3_exec(dst, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
    sqlite3_close(src);
    if (sqlite3_close(dst) != SQLITE_OK) throw StartupError(to.string() + ": the copy could not be closed");
}

// Removes the work folder with all it holds. An empty path means none was made yet, and errors are
// swallowed because a destructor must not throw.
struct TempFolder {
    fs::path path;
    ~TempFolder()
    {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

// Returns "ok" for a sound database, otherwise the first problem reported or the reason the check
// could not run. The text is copied into result before the statement that owns it is finalized.
std::string integrity(const fs::path &db)
{
    sqlite3 *h = nullptr;
    std::string result = "cannot be opened";
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(h, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            result = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
        else
            result = sqlite3_errmsg(h);
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return result;
}

// Reads digits after leading spaces, up to a NUL, a space or the field's end: "0001750" gives
// 1000. ok turns false when there is no digit or another character follows. Twelve digits need 36
// bits, so the fields read here cannot overflow.
std::uintmax_t read_octal(const char *field, std::size_t width, bool &ok)
{
    std::uintmax_t v = 0;
    std::size_t i = 0;
    while (i < width && field[i] == ' ') ++i;
    const std::size_t first = i;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) v = v * 8 + static_cast<unsigned>(field[i] - '0');
    ok = i > first && (i == width || field[i] == '\0' || field[i] == ' ');
    return v;
}

}  // namespace

int backup_data_folder(const fs::path &data, const fs::path &to)
{
    if (!fs::exists(data / "host.db"))
        throw StartupError("data folder " + data.string() + ": no host.db (not a data folder)");
    std::error_code ec;
    if (fs::exists(to, ec)) throw StartupError(to.string() + ": already exists; name a new file");
    // Made absolute so that a bare file name also has a parent folder, needed for the next test
    // and for the work folder.
    const fs::path target = fs::absolute(to, ec);
    // Compares the folders themselves, not their spelling, so a relative path or a symbolic link
    // to the data folder is recognised too.
    if (fs::equivalent(target.parent_path(), data, ec))
        throw StartupError(to.string() + ": is inside the data folder; write the backup elsewhere");

    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(data, ec)) {
        const std::string name = entry.path().filename().string();
        // Takes regular files directly in the folder; subfolders are passed over.
        if (!entry.is_regular_file() || skipped(name)) continue;
        if (!plain_name(name)) throw StartupError((data / name).string() + ": a file name a backup cannot hold");
        names.push_back(name);
    }
    if (ec) throw StartupError(data.string() + ": " + ec.message());
    // Directory order is arbitrary; sorting gives the members a fixed order.
    std::sort(names.begin(), names.end());

    TempFolder temp;
    // The work folder lies beside the target because the hard link at the end works only within
    // one file system.
    std::string pattern = (target.parent_path() / ".karven-backup-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw StartupError(target.parent_path().string() + ": cannot make a work folder: " + std::strerror(errno));
    // mkdtemp has replaced the X's in pattern with the real name. The path is set only after
    // success, so the destructor has nothing to remove before that.
    temp.path = pattern;
    const fs::path part = temp.path / "archive";
    Fd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) throw StartupError(part.string() + ": cannot be created: " + std::strerror(errno));
    for (const std::string &name : names) {
        const fs::path file = data / name;
        if (is_sqlite_file(file)) {
            const fs::path copy = temp.path / name;
            copy_database(file, copy);
            add_member(out.get(), name, copy, to);
            // Dropped at once, so the work folder holds no more than one database copy at a time
            // beside the archive.
            fs::remove(copy, ec);
        } else {
            add_member(out.get(), name, file, to);
        }
    }
    // Two zero blocks are tar's end marker.
    const char zeros[2 * block] = {};
    write_all(out.get(), zeros, sizeof zeros, to);
    // Flushed before the link, so the target's name does not appear ahead of its data.
    if (::fsync(out.get()) != 0) throw StartupError(to.string() + ": cannot be written: " + std::strerror(errno));
    ::close(out.release());
    // link, not rename: a file that appeared meanwhile is never replaced.
    if (::link(part.c_str(), target.c_str()) != 0)
        throw StartupError(to.string() + ": cannot be written: " + std::strerror(errno));
    return static_cast<int>(names.size());
}

int restore_data_folder(const fs::path &from, const fs::path &data)
{
    std::error_code ec;
    if (fs::exists(data, ec) && (!fs::is_directory(data, ec) || !fs::is_empty(data, ec)))
        throw StartupError(data.string() + ": exists and is not an empty folder; restore into a new folder");
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) throw StartupError(from.string() + ": cannot be read: " + std::strerror(errno));

    // Must be noted before the folder is created: it decides whether a failed restore removes the
    // folder or only empties it.
    const bool made = !fs::exists(data, ec);
    fs::create_directories(data, ec);
    if (ec) throw StartupError(data.string() + ": " + ec.message());
    fs::permissions(data, fs::perms::owner_all, ec);
    // Clears up unless keep is set. It may delete everything in the folder because the folder was
    // found empty or absent before.
    struct Undo {
        fs::path dir;
        bool made;
        bool keep = false;
        ~Undo()
        {
            if (keep) return;
            std::error_code e;
            for (const auto &entry : fs::directory_iterator(dir, e)) fs::remove_all(entry.path(), e);
            if (made) fs::remove(dir, e);
        }
    } undo{data, made};

    auto bad = [&](const std::string &why) {
        return StartupError(from.string() + ": not a karven-host backup: " + why);
    };
    // Fills the buffer completely or returns false, on the end of the file as on a read error, so
    // callers never work on a partial block.
    auto read_exact = [&](char *buf, std::size_t n) {
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = ::read(in.get(), buf + got, n - got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            got += static_cast<std::size_t>(r);
        }
        return true;
    };
    std::set<std::string> seen;
    std::vector<char> buf(1 << 16);
    bool ended = false;
    while (!ended) {
        char h[block];
        if (!read_exact(h, block)) throw bad("it ends before its end marker (cut short?)");
        // The first zero block ends the reading; what follows it is not looked at.
        if (std::all_of(h, h + block, [](char c) { return c == '\0'; })) {
            ended = true;
            break;
        }
        bool ok = false;
        const std::uintmax_t sum = read_octal(h + 148, 8, ok);
        unsigned actual = 0;
        // Sums the header as write_header does, with bytes 148 to 155 counted as spaces and the
        // others as unsigned, since a signed char would change the sum for bytes above 127.
        for (std::size_t i = 0; i < block; ++i)
            actual += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
        if (!ok || sum != actual)
            throw bad("a damaged header (checksum " + std::to_string(sum) + ", expected " + std::to_string(actual) +
                      ")");
        if (std::memcmp(h + 257, "ustar", 5) != 0) throw bad("not a ustar archive");
        // Both '0' and the older NUL mark a plain file; links, folders and extension records are
        // refused.
        if (h[156] != '0' && h[156] != '\0') throw bad("a member that is not a plain file");
        const std::string name(h, strnlen(h, 100));
        // Byte 345 starts ustar's path prefix, which would put the member in a subfolder. The name
        // is checked before a path is built from it, so no member lands outside the data folder.
        if (h[345] != '\0' || !plain_name(name)) throw bad("a member named \"" + log_text(name) + "\"");
        if (!seen.insert(name).second) throw bad("\"" + name + "\" is in it twice");
        const std::uintmax_t size = read_octal(h + 124, 12, ok);
        if (!ok) throw bad("a damaged size of \"" + name + "\"");
        const fs::path file = data / name;
        // O_EXCL makes creation fail if the name is already there, for example where the file
        // system ignores case and two members differ only in that.
        Fd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (out.get() < 0) throw StartupError(file.string() + ": cannot be created: " + std::strerror(errno));
        std::uintmax_t left = size;
        while (left > 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uintmax_t>(left, buf.size()));
            if (!read_exact(buf.data(), n)) throw bad("\"" + name + "\" is cut short");
            write_all(out.get(), buf.data(), n, file);
            left -= n;
        }
        if (::fsync(out.get()) != 0) throw StartupError(file.string() + ": cannot be written: " + std::strerror(errno));
        // The padding must be read even though it is dropped, or the next header would start in
        // the wrong place.
        const std::size_t pad = (block - static_cast<std::size_t>(size % block)) % block;
        if (pad > 0 && !read_exact(buf.data(), pad)) throw bad("\"" + name + "\" is cut short");
    }
    if (!seen.count("host.db")) throw bad("it holds no host.db");
    // Runs after all members are written; one failing database undoes the whole restore.
    for (const std::string &name : seen) {
        const fs::path file = data / name;
        if (!is_sqlite_file(file)) continue;
        const std::string result = integrity(file);
        if (result != "ok")
            throw StartupError(from.string() + ": " + name + " fails SQLite's integrity check: " + result);
    }
    // Set last, so that every throw above still clears the folder.
    undo.keep = true;
    return static_cast<int>(seen.size());
}

}  // namespace karven::host::tools
