/*
 * Packs a data folder into one ustar archive and unpacks such an archive into a new folder. Backup
 * lists the folder, has its databases copied into a temporary folder, streams those copies and the
 * other files into an archive there, and links that to its final name as the last step. Restore
 * checks and unpacks each member into a temporary folder, tests the databases, then renames that
 * folder to the target. Both temporary folders lie beside the target, so link and rename need not
 * cross file systems. On a throw, the destructors of Fd and TempFolder close and remove what was
 * begun.
 */
#include "server/tools/backup.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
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
#include "server/common/data_lock.h"
#include "server/common/db_snapshot.h"
#include "server/transports/control_socket.h"

namespace karven::host::tools {

namespace fs = std::filesystem;

namespace {

// A tar archive is counted in blocks of this size: a header takes one, and a member's data is
// padded to whole ones.
constexpr std::size_t block = 512;
// The size field has 12 bytes, the last a NUL: 8^11 - 1 = 8,589,934,591 bytes, one less than 8
// GiB.
constexpr std::uintmax_t largest_member = 077777777777ULL;  // 11 octal digits

bool skipped(const std::string &name)
{
    // Without the size test, name.size() - n would wrap round for a short name and compare would
    // throw std::out_of_range.
    auto ends = [&](const char *suffix) {
        const std::size_t n = std::strlen(suffix);
        return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
    };
    return name == "host.lock" || ends("-wal") || ends("-shm") || ends("-journal");
}

// A plain file name: what a restore may create in the new folder.
bool plain_name(const std::string &name)
{
    // A header's name field has 100 bytes, so 99 characters leave room for a closing NUL;
    // write_header relies on this limit.
    if (name.empty() || name == "." || name == ".." || name.size() >= 100) return false;
    return std::all_of(name.begin(), name.end(),
                       [](unsigned char c) { return c > 0x20 && c < 0x7F && c != '/' && c != '\\'; });
}

// Owns one descriptor and closes it at the end of the scope, so a throw leaves none open. A
// negative value from a failed open is held but not closed. Copying is barred, since two owners
// would close the same number twice.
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
    // Gives the descriptor up, so that the caller can close it early without the destructor
    // closing it again.
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// write may take fewer bytes than offered, so the loop goes on from where it stopped. An
// interrupted call is repeated; a result of zero counts as a fault, or the loop might not end.
// With n = 0 nothing is written.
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

// Writes width - 1 digits, padded with zeros, and a NUL: 0600 in a field of 8 becomes "0000600". A
// value with more digits would lose its last ones, hence the check against largest_member before a
// size gets here.
void octal(char *field, std::size_t width, std::uintmax_t value)
{
    std::snprintf(field, width, "%0*jo", static_cast<int>(width - 1), value);
}

void write_header(int fd, const std::string &name, std::uintmax_t size, const fs::path &to)
{
    char h[block] = {};
    std::memcpy(h, name.data(), name.size());
    // Mode, owner and time are not taken from the file; restore reads none of them and creates its
    // files with mode 0600 itself.
    octal(h + 100, 8, 0600);
    octal(h + 108, 8, 0);
    octal(h + 116, 8, 0);
    octal(h + 124, 12, size);
    octal(h + 136, 12, static_cast<std::uintmax_t>(std::time(nullptr)));
    h[156] = '0';
    // Six bytes, so the closing NUL of "ustar" is copied too; the version "00" after it has none.
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    // The checksum is taken over the whole header with its own field counted as eight spaces, so
    // these must be in place before the sum.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    // Six digits are enough: 512 * 255 = 130,560 is 377000 in octal. The NUL falls on h[154],
    // before the space.
    std::snprintf(h + 148, 8, "%06o", sum);
    h[155] = ' ';
    write_all(fd, h, block, to);
}

// Appends one member: the file's bytes, padded to whole blocks.
void add_member(int out, const std::string &name, const fs::path &file, const fs::path &to)
{
    Fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) throw StartupError(file.string() + ": cannot be read: " + std::strerror(errno));
    // The header with the size goes out ahead of the data, so the size is settled here, before the
    // first byte is copied.
    const off_t size = ::lseek(in.get(), 0, SEEK_END);
    if (size < 0 || ::lseek(in.get(), 0, SEEK_SET) != 0)
        throw StartupError(file.string() + ": cannot be read: " + std::strerror(errno));
    if (static_cast<std::uintmax_t>(size) > largest_member)
        throw StartupError(file.string() + ": larger than a backup member may be (8 GiB)");
    write_header(out, name, static_cast<std::uintmax_t>(size), to);
    std::vector<char> buf(1 << 16);
    off_t left = size;
    while (left > 0) {
        // Never reads past the announced size: bytes appended meanwhile stay out. A file that
        // shrank ends early and stops the backup, since its data would no longer fill what the
        // header promises.
        const ssize_t n = ::read(in.get(), buf.data(), static_cast<std::size_t>(std::min<off_t>(left, 1 << 16)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw StartupError(file.string() + ": changed while it was copied");
        write_all(out, buf.data(), static_cast<std::size_t>(n), to);
        left -= n;
    }
    // The outer remainder turns a full block of padding into none: 1000 bytes need 512 - 488 = 24,
    // while 1024 bytes give 512 and so 0.
    const std::size_t pad = (block - static_cast<std::size_t>(size) % block) % block;
    const char zeros[block] = {};
    write_all(out, zeros, pad, to);
}

// Every database of the folder as of one moment, written into `to`: by the
// running server, between two of its events, when one holds the folder;
// otherwise here, holding the folder's lock so no server starts meanwhile.
void copy_databases(const fs::path &data, const fs::path &to)
{
    // A null result is taken to mean that a server holds the folder, and the request goes to its
    // control socket instead.
    std::unique_ptr<DataFolderLock> lock = DataFolderLock::try_take(data);
    if (lock) {
        DatabaseSnapshot(data).write_copies(to);
        return;
    }
    const fs::path socket_path = transports::control_socket_path(data);
    Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Equal length is refused too, since strcpy below also writes the closing NUL.
    if (socket_path.string().size() >= sizeof addr.sun_path)
        throw StartupError(socket_path.string() + ": the path is too long for a socket");
    std::strcpy(addr.sun_path, socket_path.c_str());
    if (sock.get() < 0 || ::connect(sock.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        throw StartupError(data.string() + ": a server runs, but its control socket " + socket_path.string() +
                           " does not answer: " + std::strerror(errno));
    // The path is made absolute because the server may run in another working directory.
    const std::string request = "snapshot " + fs::absolute(to).string() + "\n";
    write_all(sock.get(), request.data(), request.size(), socket_path);
    std::string reply;
    char c = 0;
    // The reply is one line, read byte by byte up to its newline. A closed connection or a read
    // error ends it as well, and the limit stops a reply that never ends its line; the prefix test
    // below then judges what came.
    while (reply.size() < 4096) {
        const ssize_t n = ::read(sock.get(), &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        reply += c;
    }
    // rfind at position 0 tests the prefix only. For a refusal the six characters of "error " are
    // cut off, so "error disk full" is reported as "disk full".
    if (reply.rfind("ok ", 0) == 0) return;
    throw StartupError(data.string() + ": the running server made no snapshot: " +
                       (reply.rfind("error ", 0) == 0 ? reply.substr(6) : "no answer"));
}

// Removes the work folder with its contents on success and on a throw alike. An empty path means
// there is nothing to remove: before mkdtemp has succeeded, or once restore has moved the folder
// away. Errors are dropped, as a destructor should not throw.
struct TempFolder {
    fs::path path;
    ~TempFolder()
    {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

// Skips leading spaces, then reads digits up to a NUL, a space or the end of the field: "0000644"
// gives 420. `ok` becomes false when there is no digit or when another character follows. The
// widest field read here has 12 digits, 36 bits, so the value cannot overflow.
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
    const fs::path target = fs::absolute(to, ec);
    // Compares the folders themselves rather than their spelling, so links and ".." make no
    // difference. An archive in the data folder would itself be taken into the next backup.
    if (fs::equivalent(target.parent_path(), data, ec))
        throw StartupError(to.string() + ": is inside the data folder; write the backup elsewhere");

    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(data, ec)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || skipped(name)) continue;
        // Restore applies the same test, so a name it would refuse stops the backup now and not
        // when the archive is needed.
        if (!plain_name(name)) throw StartupError((data / name).string() + ": a file name a backup cannot hold");
        names.push_back(name);
    }
    // A folder that cannot be opened gives an iterator already at its end, so the loop is passed
    // over and the error shows only here.
    if (ec) throw StartupError(data.string() + ": " + ec.message());
    std::sort(names.begin(), names.end());

    TempFolder temp;
    // mkdtemp replaces the X's in place, so the pattern must be a writable string. The folder gets
    // mode 0700, which keeps other users from the copies in it.
    std::string pattern = (target.parent_path() / ".karven-backup-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw StartupError(target.parent_path().string() + ": cannot make a work folder: " + std::strerror(errno));
    temp.path = pattern;
    const fs::path part = temp.path / "archive";
    const fs::path copies = temp.path / "databases";
    fs::create_directory(copies, ec);
    if (ec) throw StartupError(copies.string() + ": cannot be made: " + ec.message());
    copy_databases(data, copies);
    std::set<std::string> databases;
    for (const auto &entry : fs::directory_iterator(copies, ec)) databases.insert(entry.path().filename().string());
    for (const std::string &name : databases)
        if (!plain_name(name)) throw StartupError((data / name).string() + ": a file name a backup cannot hold");
    // A database made after the listing is in the snapshot all the same.
    for (const std::string &name : databases)
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    std::sort(names.begin(), names.end());
    Fd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) throw StartupError(part.string() + ": cannot be created: " + std::strerror(errno));
    // Read after the snapshot, to sort each name into one of three cases: in the snapshot,
    // archived from its copy; no database, archived from the folder itself; a database the
    // snapshot lacks, left out rather than copied while it may be in use.
    const std::vector<std::string> listed_databases = database_files(data);
    int archived = 0;
    for (const std::string &name : names) {
        if (databases.count(name)) {
            add_member(out.get(), name, copies / name, to);
        } else if (std::find(listed_databases.begin(), listed_databases.end(), name) == listed_databases.end()) {
            add_member(out.get(), name, data / name, to);
        } else {
            continue;  // a database made after the snapshot belongs to a later one
        }
        ++archived;
    }
    // Two blocks of zeros end a tar archive; restore stops at the first.
    const char zeros[2 * block] = {};
    write_all(out.get(), zeros, sizeof zeros, to);
    // The data must be on disk before the final name exists, or a crash could leave that name on a
    // partial archive.
    if (::fsync(out.get()) != 0) throw StartupError(to.string() + ": cannot be written: " + std::strerror(errno));
    ::close(out.release());
    // link, not rename: a file that appeared meanwhile is never replaced.
    if (::link(part.c_str(), target.c_str()) != 0)
        throw StartupError(to.string() + ": cannot be written: " + std::strerror(errno));
    // The archive's first name goes with the work folder; the linked one keeps the file alive.
    return archived;
}

int restore_data_folder(const fs::path &from, const fs::path &data)
{
    std::error_code ec;
    if (fs::exists(data, ec) && (!fs::is_directory(data, ec) || !fs::is_empty(data, ec)))
        throw StartupError(data.string() + ": exists and is not an empty folder; restore into a new folder");
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) throw StartupError(from.string() + ": cannot be read: " + std::strerror(errno));

    // Unpacked and checked beside the new folder first: the folder itself
    // appears only once every database in it passed its check.
    fs::path target = fs::absolute(data, ec).lexically_normal();
    if (target.filename().empty()) target = target.parent_path();  // "new/" names the folder new
    fs::create_directories(target.parent_path(), ec);
    if (ec) throw StartupError(target.parent_path().string() + ": " + ec.message());
    TempFolder work;
    // This folder becomes the data folder by rename, so the mode 0700 from mkdtemp is the one it
    // keeps.
    std::string pattern = (target.parent_path() / ".karven-restore-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw StartupError(target.parent_path().string() + ": cannot make a work folder: " + std::strerror(errno));
    work.path = pattern;

    auto bad = [&](const std::string &why) {
        return StartupError(from.string() + ": not a karven-host backup: " + why);
    };
    // False covers both a read error and an early end of the archive; the callers report either as
    // cut short.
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
        if (std::all_of(h, h + block, [](char c) { return c == '\0'; })) {
            ended = true;
            break;
        }
        bool ok = false;
        const std::uintmax_t sum = read_octal(h + 148, 8, ok);
        unsigned actual = 0;
        // Adds up the header as write_header does. The cast matters where char is signed: bytes
        // above 0x7F would otherwise count as negative.
        for (std::size_t i = 0; i < block; ++i)
            actual += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
        if (!ok || sum != actual)
            throw bad("a damaged header (checksum " + std::to_string(sum) + ", expected " + std::to_string(actual) +
                      ")");
        if (std::memcmp(h + 257, "ustar", 5) != 0) throw bad("not a ustar archive");
        // Both '0' and the older NUL mark a regular file; other types, such as links and folders,
        // are refused.
        if (h[156] != '0' && h[156] != '\0') throw bad("a member that is not a plain file");
        // A name that fills all 100 bytes has no NUL, so strnlen bounds the read; plain_name then
        // refuses it for its length.
        const std::string name(h, strnlen(h, 100));
        // A ustar header holds the front of a long path in a prefix field at 345. With that empty
        // and no slash in the name, each member lands directly in the work folder.
        if (h[345] != '\0' || !plain_name(name)) throw bad("a member named \"" + log_text(name) + "\"");
        if (!seen.insert(name).second) throw bad("\"" + name + "\" is in it twice");
        const std::uintmax_t size = read_octal(h + 124, 12, ok);
        if (!ok) throw bad("a damaged size of \"" + name + "\"");
        const fs::path file = work.path / name;
        Fd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (out.get() < 0) throw StartupError(file.string() + ": cannot be created: " + std::strerror(errno));
        std::uintmax_t left = size;
        while (left > 0) {
            // The size is only counted down in pieces of at most 64 KiB, so a huge figure in a
            // header claims no memory.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uintmax_t>(left, buf.size()));
            if (!read_exact(buf.data(), n)) throw bad("\"" + name + "\" is cut short");
            write_all(out.get(), buf.data(), n, file);
            left -= n;
        }
        if (::fsync(out.get()) != 0) throw StartupError(file.string() + ": cannot be written: " + std::strerror(errno));
        const std::size_t pad = (block - static_cast<std::size_t>(size % block)) % block;
        if (pad > 0 && !read_exact(buf.data(), pad)) throw bad("\"" + name + "\" is cut short");
    }
    if (!seen.count("host.db")) throw bad("it holds no host.db");
    // Runs before the target is touched, so a damaged database leaves an existing empty folder as
    // it was.
    for (const std::string &name : database_files(work.path)) {
        const std::string result = database_integrity(work.path / name);
        if (result != "ok")
            throw StartupError(from.string() + ": " + name + " fails SQLite's integrity check: " + result);
    }
    // An empty folder named as the target gives way to the checked one.
    if (fs::exists(target, ec) && !fs::remove(target, ec))
        throw StartupError(data.string() + ": cannot be replaced: " + ec.message());
    if (::rename(work.path.c_str(), target.c_str()) != 0)
        throw StartupError(data.string() + ": cannot be written: " + std::strerror(errno));
    // The work folder now bears its final name, so TempFolder has nothing left to remove.
    work.path.clear();
    return static_cast<int>(seen.size());
}

}  // namespace karven::host::tools
