/*
 * Answers one-line requests on a Unix stream socket, one request per connection. Accepting,
 * reading and answering are handlers on the loop's thread: accept() checks the peer and gives it
 * to read(), which passes the line to serve(), and the reply leaves through answer(). A snapshot
 * is taken on the loop, but a worker thread writes its files and posts the result back. The
 * constructor binds the socket file, start() begins accepting, and the destructor joins the worker
 * before it removes the file.
 */
#include "server/transports/control_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <istream>
#include <string>
#include <thread>

#include "module_api/services.h"
#include "server/common/common.h"
#include "server/common/db_snapshot.h"
#include "server/transports/asio_loop.h"

namespace karven::host::transports {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using local = asio::local::stream_protocol;

namespace {

// Caps the read buffer, line end included: if 4096 bytes hold no newline, the read fails instead
// of growing.
constexpr std::size_t longest_request = 4096;

// Held by shared_ptr in each handler that serves it. Nothing reads again after a reply, so the
// socket closes when the last holder lets go.
struct Peer {
    explicit Peer(local::socket s) : socket(std::move(s)), in(longest_request) {}
    local::socket socket;
    asio::streambuf in;
    // async_write does not copy the bytes it sends, so they stay here until it completes.
    std::string reply;
};

// Only the server's own user may ask: the folder's mode says the same, but a
// socket file's permissions are not honoured everywhere.
bool same_user(local::socket &s)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    // A failed lookup counts as another user.
    return ::getsockopt(s.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

}  // namespace

fs::path control_socket_path(const fs::path &data)
{
    return data / "host.sock";
}

struct ControlSocket::Impl {
    explicit Impl(EngineLoop &l) : loop(l), acceptor(l.io()) {}

    EngineLoop &loop;
    local::acceptor acceptor;
    fs::path path;
    std::thread worker;
    // Read and written on the loop's thread only, so it needs no lock.
    bool copying = false;
    bool stopped = false;

    void accept()
    {
        acceptor.async_accept([this](const boost::system::error_code &ec, local::socket s) {
            // stop() closes the acceptor, a pending accept then completes with an error, and the
            // chain of accepts ends here.
            if (ec || stopped) return;
            auto peer = std::make_shared<Peer>(std::move(s));
            if (same_user(peer->socket))
                read(peer);
            else
                gprintf("control socket: a peer of another user was turned away\n");
            accept();
        });
    }

    void read(const std::shared_ptr<Peer> &peer)
    {
        asio::async_read_until(peer->socket, peer->in, '\n',
                               [this, peer](const boost::system::error_code &ec, std::size_t) {
                                   if (ec) return;  // gone, or a line too long: nothing to answer
                                   std::istream lines(&peer->in);
                                   std::string line;
                                   std::getline(lines, line);
                                   serve(peer, line);
                               });
    }

    void answer(const std::shared_ptr<Peer> &peer, std::string text)
    {
        peer->reply = std::move(text) + "\n";
        asio::async_write(peer->socket, asio::buffer(peer->reply),
                          [peer](const boost::system::error_code &, std::size_t) {});
    }

    void serve(const std::shared_ptr<Peer> &peer, const std::string &line)
    {
        const std::string verb = "snapshot ";
        // Matched at position 0 with its space: "snapshot /b/new" gives the folder "/b/new", while
        // a bare "snapshot" is an unknown request.
        if (line.rfind(verb, 0) != 0) return answer(peer, "error unknown request");
        const fs::path folder = line.substr(verb.size());
        std::error_code ec;
        // Both file system tests return false on an error, so a folder that cannot be examined is
        // refused as well.
        if (!folder.is_absolute() || !fs::is_directory(folder, ec) || !fs::is_empty(folder, ec))
            return answer(peer, "error " + folder.string() + ": not an empty folder named from the root");
        if (copying) return answer(peer, "error another snapshot is being written; try again");
        std::shared_ptr<DatabaseSnapshot> snapshot;
        try {
            // Here, between two events of the loop, nothing is half written.
            snapshot = std::make_shared<DatabaseSnapshot>(data_dir());
        } catch (const StartupError &e) {
            return answer(peer, std::string("error ") + e.what());
        }
        gprintf("control socket: snapshot of %zu databases for a backup\n", snapshot->names().size());
        copying = true;
        // With copying false, an earlier worker has already posted its result, so this join is
        // short. It cannot be left out: assigning to a joinable thread terminates the program.
        if (worker.joinable()) worker.join();
        worker = std::thread([this, peer, snapshot, folder]() mutable {
            std::string reply;
            try {
                reply = "ok " + std::to_string(snapshot->write_copies(folder));
            } catch (const StartupError &e) {
                reply = std::string("error ") + e.what();
            }
            snapshot.reset();
            // Back to the loop's thread, where copying and the peer's socket are used. Until this
            // handler runs, further snapshot requests are refused.
            asio::post(loop.io(), [this, peer, reply] {
                copying = false;
                answer(peer, reply);
            });
        });
    }
};

ControlSocket::ControlSocket(EngineLoop &loop) : impl_(std::make_unique<Impl>(loop))
{
    Impl &im = *impl_;
    im.path = control_socket_path(data_dir());
    std::error_code ec;
    // bind() fails on a path that exists, even when no process listens there.
    fs::remove(im.path, ec);
    // The file is made private from its start, not chmod-ed after bind.
    const mode_t before = ::umask(0077);
    // Keeps the first failure, since each later step is skipped once it is set. The umask belongs
    // to the whole process, so it is restored before the throw.
    boost::system::error_code bec;
    im.acceptor.open(local(), bec);
    if (!bec) im.acceptor.bind(local::endpoint(im.path.string()), bec);
    ::umask(before);
    if (!bec) im.acceptor.listen(asio::socket_base::max_listen_connections, bec);
    if (bec) throw StartupError(im.path.string() + ": the control socket cannot be opened: " + bec.message());
}

ControlSocket::~ControlSocket()
{
    stop();
    // The worker uses impl_ and the loop, so both must still exist until it has returned.
    if (impl_->worker.joinable()) impl_->worker.join();
    std::error_code ec;
    fs::remove(impl_->path, ec);
}

void ControlSocket::start()
{
    impl_->accept();
}

void ControlSocket::stop()
{
    // Set before the close: an accept that had already succeeded, with its handler still queued,
    // is dropped by this flag.
    impl_->stopped = true;
    boost::system::error_code ec;
    impl_->acceptor.close(ec);
}

}  // namespace karven::host::transports
