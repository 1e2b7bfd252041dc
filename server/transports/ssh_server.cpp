/*
 * Serves terminal sessions over SSH from the main loop. SshServer::take bounds the callers still
 * at the logon, wraps an accepted socket in a non-blocking libssh session and gives it to an
 * SshConnection. There step() drives the line in a fixed order: key exchange, messages, input to
 * the terminal, output to the channel, then the tests for its end. Socket waits and posted turns
 * lead back to step(). lost() ends a line and tells the engine, finish() ends it without telling.
 * Both set dead_ and free the session, so code tests dead_ before touching session_ after a call
 * that may end the line.
 */
#include "server/transports/ssh_server.h"

#include <libssh/libssh.h>
#include <libssh/server.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <new>
#include <string>

#include "module_api/services.h"
#include "server/common/common.h"
#include "server/common/host_messages.h"
#include "server/engine/engine.h"
#include "server/engine/refusal_log.h"
#include "server/transports/address.h"
#include "server/transports/asio_loop.h"
#include "server/terminal/terminal_session.h"

// The message API is the one way libssh lets a server answer a password
// request later, once the check on the password pool is back; its getters
// are marked deprecated in favour of callbacks that must answer at once.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace karven::host::transports {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

constexpr const char *host_key_file = "ssh_host_ed25519_key";
constexpr std::size_t output_pull = 16 * 1024;
// How long a line that is being closed may take to get its last bytes out; close(), close_soon()
// and the flush in step() share it and the one close_timer_.
constexpr auto close_grace = std::chrono::seconds(5);
constexpr const char *shell_only =
    "This host offers an interactive shell only: no commands, subsystems or forwarding.\r\n";

// Words for the log line in refuse(), which puts them after "refused"; they are not sent to the
// caller.
std::string message_kind(ssh_message msg)
{
    switch (ssh_message_type(msg)) {
    case SSH_REQUEST_CHANNEL_OPEN:
        switch (ssh_message_subtype(msg)) {
        case SSH_CHANNEL_DIRECT_TCPIP:
            return "port forwarding (direct-tcpip)";
        case SSH_CHANNEL_FORWARDED_TCPIP:
            return "port forwarding (forwarded-tcpip)";
        case SSH_CHANNEL_X11:
            return "an X11 channel";
        case SSH_CHANNEL_AUTH_AGENT:
            return "agent forwarding";
        default:
            return "a channel of an unknown type";
        }
    case SSH_REQUEST_CHANNEL:
        switch (ssh_message_subtype(msg)) {
        case SSH_CHANNEL_REQUEST_EXEC:
            return "a command (exec)";
        case SSH_CHANNEL_REQUEST_SUBSYSTEM:
            return "a subsystem";
        case SSH_CHANNEL_REQUEST_X11:
            return "X11 forwarding";
        default:
            return "a channel request";
        }
    case SSH_REQUEST_GLOBAL:
        return "port forwarding (tcpip-forward)";
    default:
        return "a request";
    }
}

}  // namespace

std::filesystem::path ensure_host_key(const std::filesystem::path &data_dir)
{
    const std::filesystem::path path = data_dir / host_key_file;
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return path;
    ssh_key key = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK)
        throw StartupError(path.string() + ": the ed25519 host key cannot be made");
    // The mask makes the key file private from the moment it is created, not just after the chmod
    // below. It holds for the whole process, so it is put back right after the export.
    const mode_t old = ::umask(077);
    const int rc = ssh_pki_export_privkey_file(key, nullptr, nullptr, nullptr, path.c_str());
    ::umask(old);
    ssh_key_free(key);
    if (rc != SSH_OK) throw StartupError(path.string() + ": the host key cannot be written");
    ::chmod(path.c_str(), 0600);
    return path;
}

// ---- one caller ------------------------------------------------------------------

class SshConnection final : public Transport, public std::enable_shared_from_this<SshConnection> {
public:
    // The connection owns the libssh session from here on and release() frees it. It counts itself
    // as unauthenticated at once, so the next admits() sees it. Nothing is started here, as
    // start() needs shared_from_this(), which works once a shared_ptr holds the object.
    SshConnection(asio::ip::tcp::socket socket, EngineLoop &loop, SshServer &server, ssh_session session,
                  std::string address)
        : socket_(std::move(socket)), loop_(loop), server_(server), session_(session), address_(std::move(address)),
          terminal_(false, output_pull), handshake_timer_(loop.io()), logon_timer_(loop.io()), close_timer_(loop.io())
    {
        error_code ec;
        // The caller may have gone already; the error form gives "unknown" then instead of
        // throwing.
        auto ep = socket_.remote_endpoint(ec);
        peer_ = ec ? std::string("unknown") : endpoint_text(ep);
        server_.count_unauthenticated(address_, 1);
        counted_ = true;
    }
    ~SshConnection() override
    {
        // Both calls do nothing when finish() has run before. The server is used here, so it has
        // to outlive its connections.
        uncount();
        release();
    }

    // Sets two deadlines, then takes the first step. The timer handlers hold the connection alive
    // until they run or are cancelled, and they test the state again because a timer may have
    // fired just before its cancel.
    void start(int handshake_seconds, int seconds)
    {
        auto self = shared_from_this();
        // A caller who connects and says nothing, or trickles his banner,
        // holds one of his address's few places only this long.
        handshake_timer_.expires_after(std::chrono::seconds(handshake_seconds));
        handshake_timer_.async_wait([self, handshake_seconds](const error_code &e) {
            if (e || self->kex_done_ || self->dead_) return;
            gprintf("ssh %s: no key exchange within %d s; line closed\n", self->peer_.c_str(), handshake_seconds);
            self->guarded([&] { self->lost(); });
        });
        // Key exchange and authentication together: then the line is freed.
        logon_timer_.expires_after(std::chrono::seconds(seconds));
        logon_timer_.async_wait([self](const error_code &e) {
            if (e || self->authenticated_ || self->dead_) return;
            gprintf("ssh %s: no logon in time; line closed\n", self->peer_.c_str());
            self->guarded([&] { self->lost(); });
        });
        guarded([&] { step(); });
    }

    void abort()
    {
        // Detaching first and then calling finish() leaves out connection_lost, so the engine
        // hears nothing of this end.
        terminal_.detach();
        finish();
    }

    // Transport
    void output_ready() override
    {
        if (dead_) return;
        // With the shell open the output is written at once: the engine
        // calls this outside its own calls, once the round is queued.
        // Before it, and while closing, a step decides what happens.
        if (!channel_ || !shell_ || closing_) {
            schedule_step();
            return;
        }
        guarded([&] {
            // Taking output from the engine can free input that was held for it, but this runs on
            // the engine's behalf, so the input is taken on a later turn.
            if (write_channel() && terminal_.input_waiting()) schedule_step();
            // What libssh could not put into the socket needs a wait for it to become writable,
            // which arm() sets up.
            if (!dead_) arm();
        });
    }
    NoticeSink *notice_sink() override { return &terminal_; }
    void set_echo(EchoMode mode, char mask, int max_len) override { terminal_.set_echo(mode, mask, max_len); }
    void set_raw_keys(bool on) override
    {
        terminal_.set_raw_keys(on);
        if (terminal_.input_waiting()) schedule_step();
    }
    void discard_partial_input() override
    {
        terminal_.discard_partial_input();
        schedule_step();
    }
    void close() override
    {
        if (dead_ || closing_) return;
        // The engine's remaining output has to be pulled before the detach gives the line up. It
        // then lies in the terminal's buffer, and later steps carry it to the channel.
        terminal_.pull_all();
        terminal_.detach();
        closing_ = true;
        // The step is posted, not run, since close() may be called from inside an engine call made
        // by step() itself. The step calls finish() once the output is gone; the timer does so for
        // a caller who does not read.
        schedule_step();
        auto self = shared_from_this();
        close_timer_.expires_after(close_grace);
        close_timer_.async_wait([self](const error_code &e) {
            if (!e) self->finish();
        });
    }
    std::string peer() const override { return peer_; }
    bool gives_credentials() const override { return true; }

private:
    // Runs fn so that an exception ends this line alone, with its text in the log. The error
    // handler holds a bare this, so whoever calls keeps the connection alive; the asio handlers do
    // that with self.
    template <class Fn>
    void guarded(Fn &&fn)
    {
        loop_.guarded(fn, [this](const char *what) {
            gprintf("ssh %s: %s; line closed\n", peer_.c_str(), what);
            lost();
        });
    }

    // Everything libssh can do, on a later turn: for work found inside a
    // step or an engine call.
    void schedule_step()
    {
        // One posted step does the work of many requests, so a second one is dropped while the
        // first waits.
        if (pump_scheduled_ || dead_) return;
        pump_scheduled_ = true;
        auto self = shared_from_this();
        asio::post(loop_.io(), [self] {
            self->guarded([&] {
                // Cleared before the step, so that the step can ask for another turn.
                self->pump_scheduled_ = false;
                self->step();
            });
        });
    }

    void uncount()
    {
        // The flag makes the place be given back once, whether the logon succeeds, finish() runs
        // or the destructor gets here first.
        if (counted_) server_.count_unauthenticated(address_, -1);
        counted_ = false;
    }

    // Everything libssh can do now without waiting, then a wait on the socket.
    void step()
    {
        if (dead_) return;
        // Until the key exchange is done each turn goes no further than this block. SSH_AGAIN
        // means libssh needs more from the socket, so the step ends with a wait.
        if (!kex_done_) {
            const int rc = ssh_handle_key_exchange(session_);
            if (rc == SSH_AGAIN) {
                arm();
                return;
            }
            if (rc != SSH_OK) {
                gprintf("ssh %s: key exchange failed: %s\n", peer_.c_str(), ssh_get_error(session_));
                lost();
                return;
            }
            kex_done_ = true;
            handshake_timer_.cancel();
        }
        while (!dead_) {
            ssh_message msg = ssh_message_get(session_);
            if (!msg) break;
            // handle() returns true for a password request whose answer comes later; that message
            // stays allocated in pending_auth_. The others are done with and freed here.
            if (!handle(msg)) ssh_message_free(msg);
        }
        // A message or the input may have ended the line, and release() has then freed session_
        // and channel_. The same test follows for that reason after each stage.
        if (dead_) return;
        read_channel();
        if (dead_) return;
        if (write_channel() && terminal_.input_waiting()) schedule_step();
        if (dead_) return;
        const bool session_gone = ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR);
        if (!session_gone && channel_ && ssh_channel_is_closed(channel_) &&
            (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING)) {
            // The last bytes (a refusal's message) go out before the line
            // closes, for a while.
            if (!flushing_) {
                // Set once, so that later steps do not push the deadline back. Setting the timer
                // cancels a wait from close_soon(), whose handler ignores the error, and the five
                // seconds start afresh.
                flushing_ = true;
                auto self = shared_from_this();
                close_timer_.expires_after(close_grace);
                close_timer_.async_wait([self](const error_code &e) {
                    if (!e) self->guarded([&] { self->lost(); });
                });
            }
            arm();
            return;
        }
        // The caller's end of data counts as the end of the session, as does a closed channel or a
        // broken connection.
        if (session_gone || (channel_ && (ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_)))) {
            if (closing_)
                finish();
            else
                lost();
            return;
        }
        // Output can lie in three places: the terminal's buffer, pending_ and libssh's own buffer.
        // The goodbye is out when all three are empty.
        if (closing_ && terminal_.output().empty() && pending_.empty() &&
            !(ssh_get_poll_flags(session_) & SSH_WRITE_PENDING)) {
            finish();
            return;
        }
        arm();
    }

    // Keeps at most one wait of each kind on the socket. They wait for readiness and move no
    // bytes, since libssh does the reading and writing on its own descriptor. The write wait is
    // set just while libssh holds output: a socket with room is writable at once, and the loop
    // would spin.
    void arm()
    {
        auto self = shared_from_this();
        if (!reading_) {
            reading_ = true;
            socket_.async_wait(asio::socket_base::wait_read, [self](const error_code &ec) {
                self->reading_ = false;
                if (ec || self->dead_) return;
                self->guarded([&] { self->step(); });
            });
        }
        if (!writing_ && (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING)) {
            writing_ = true;
            socket_.async_wait(asio::socket_base::wait_write, [self](const error_code &ec) {
                self->writing_ = false;
                if (ec || self->dead_) return;
                self->guarded([&] {
                    // A timeout of 0 sends what the socket takes now and does not hold up the
                    // loop.
                    ssh_blocking_flush(self->session_, 0);
                    self->step();
                });
            });
        }
    }

    // True when the message is kept (answered later).
    bool handle(ssh_message msg)
    {
        switch (ssh_message_type(msg)) {
        case SSH_REQUEST_AUTH:
            return authenticate(msg);
        case SSH_REQUEST_CHANNEL_OPEN:
            // One session channel for each connection, and not before the password was accepted. A
            // second one is refused, which lets the rest of the code work with a single channel_.
            if (authenticated_ && ssh_message_subtype(msg) == SSH_CHANNEL_SESSION && !channel_) {
                channel_ = ssh_message_channel_request_open_reply_accept(msg);
                return false;
            }
            refuse(msg);
            return false;
        case SSH_REQUEST_CHANNEL:
            channel_request(msg);
            return false;
        case SSH_REQUEST_GLOBAL:
            refuse(msg);
            return false;
        default:
            ssh_message_reply_default(msg);
            return false;
        }
    }

    void refuse(ssh_message msg)
    {
        gprintf("ssh %s: refused %s\n", peer_.c_str(), message_kind(msg).c_str());
        ssh_message_reply_default(msg);
    }

    bool authenticate(ssh_message msg)
    {
        // One password check at a time. A request that comes while one runs, or uses another
        // method, is turned down with the list of methods that would work.
        if (ssh_message_subtype(msg) != SSH_AUTH_METHOD_PASSWORD || checking_ || authenticated_) {
            ssh_message_auth_set_methods(msg, SSH_AUTH_METHOD_PASSWORD);
            ssh_message_reply_default(msg);
            return false;
        }
        // The terminal takes its line at the first password request and keeps it over wrong
        // passwords, so a further try does not attach again.
        if (terminal_.chan() < 0) {
            if (terminal_.attach(shared_from_this()) < 0) {
                log_refusal("ssh: all lines busy", address_, "ssh " + peer_ + ": all lines busy");
                ssh_message_reply_default(msg);
                lost();
                return false;
            }
        }
        const char *user = ssh_message_auth_user(msg);
        const char *password = ssh_message_auth_password(msg);
        // Both are set before client_logon, so the callback may also run before that call returns.
        // It then frees the message itself, and the true returned below keeps step() from freeing
        // it again.
        checking_ = true;
        pending_auth_ = msg;
        // A weak pointer, so that a check still under way does not keep a connection alive that
        // has ended.
        std::weak_ptr<SshConnection> weak = shared_from_this();
        // Whoever gives the right password of an account on line takes its
        // session over once the shell is granted (SSH has no prompt before
        // the shell to ask with); a caller who asks for anything else leaves
        // that session alone.
        client_logon(terminal_.chan(), user ? user : "", password ? password : "", true, [weak, msg](ClientLogon outcome) {
            auto self = weak.lock();
            if (!self || self->dead_ || self->pending_auth_ != msg) return;  // release() freed it
            self->pending_auth_ = nullptr;
            self->checking_ = false;
            if (outcome == ClientLogon::done) {
                self->authenticated_ = true;
                // From here the caller no longer counts against the bounds in admits(), and the
                // logon deadline is lifted.
                self->uncount();
                self->logon_timer_.cancel();
                ssh_message_auth_reply_success(msg, 0);
            } else {
                ssh_message_auth_set_methods(msg, SSH_AUTH_METHOD_PASSWORD);
                ssh_message_reply_default(msg);
            }
            ssh_message_free(msg);
            // The reply was made outside a step, so a new one is needed to wait for the socket if
            // libssh still holds it and to take messages that have come in.
            self->schedule_step();
        });
        return true;
    }

    void channel_request(ssh_message msg)
    {
        switch (ssh_message_subtype(msg)) {
        case SSH_CHANNEL_REQUEST_PTY:
            size_terminal(ssh_message_channel_request_pty_width(msg), ssh_message_channel_request_pty_height(msg),
                          ssh_message_channel_request_pty_term(msg));
            ssh_message_channel_request_reply_success(msg);
            return;
        // A window change carries no terminal type, hence the null, which size_terminal turns into
        // an empty string.
        case SSH_CHANNEL_REQUEST_WINDOW_CHANGE:
            size_terminal(ssh_message_channel_request_pty_width(msg), ssh_message_channel_request_pty_height(msg),
                          nullptr);
            ssh_message_channel_request_reply_success(msg);
            return;
        case SSH_CHANNEL_REQUEST_SHELL:
            // One shell for each connection, and the terminal must still have its line. Otherwise
            // the request is refused below.
            if (authenticated_ && !shell_ && terminal_.chan() >= 0) {
                open_shell(msg);
                return;
            }
            break;
        case SSH_CHANNEL_REQUEST_ENV:
            ssh_message_reply_default(msg);  // the terminal's environment means nothing here
            return;
        case SSH_CHANNEL_REQUEST_EXEC:
        case SSH_CHANNEL_REQUEST_SUBSYSTEM:
            // Without a shell the line has no further use: the caller gets the text, a failed
            // request and exit status 1, then the end of data. With a shell running just the
            // request is refused and the session goes on.
            if (channel_ && !shell_) {
                ssh_channel_write_stderr(channel_, shell_only,
                                         static_cast<uint32_t>(std::char_traits<char>::length(shell_only)));
                refuse(msg);
                ssh_channel_request_send_exit_status(channel_, 1);
                close_soon();
                return;
            }
            break;
        default:
            break;
        }
        refuse(msg);
    }

    void open_shell(ssh_message msg)
    {
        // The callback writes to this local, so it has to run before client_open_session returns.
        // If it does not, the value stays busy and the shell is refused.
        ClientLogon outcome = ClientLogon::busy;
        client_open_session(terminal_.chan(), [&outcome](ClientLogon o) { outcome = o; });
        if (outcome == ClientLogon::done) {
            // write_channel() sends nothing while this is false, so the reply below goes ahead of
            // the first terminal output.
            shell_ = true;
            ssh_message_channel_request_reply_success(msg);
            schedule_step();
            return;
        }
        // Deleted, suspended or on line since the password was checked.
        gprintf("ssh %s: shell refused, the account cannot log on now\n", peer_.c_str());
        ssh_message_reply_default(msg);
        close_soon();
    }

    // The client closes on the end of data; closing first could drop what
    // was sent last unread on its side.
    void close_soon()
    {
        ssh_channel_send_eof(channel_);
        auto self = shared_from_this();
        close_timer_.expires_after(close_grace);
        close_timer_.async_wait([self](const error_code &e) {
            if (!e) self->guarded([&] { self->lost(); });
        });
    }

    void size_terminal(int width, int height, const char *type)
    {
        terminal_.report_terminal(width, height, type ? type : "");
    }

    void read_channel()
    {
        if (!channel_ || !shell_ || terminal_.chan() < 0 || closing_) return;
        std::array<char, 1024> buf;
        // Reads while the terminal has room. With 3000 bytes waiting the reads bring 1024, 1024
        // and 952, and the next one ends the loop. An error or end of data also stops it, and
        // step() deals with those afterwards.
        while (terminal_.may_read()) {
            const int n = ssh_channel_read_nonblocking(channel_, buf.data(), buf.size(), 0);
            if (n <= 0) break;
            terminal_.receive(buf.data(), static_cast<std::size_t>(n));
        }
        const terminal::TerminalSession::Next next = terminal_.take_input();
        // Taking input runs the engine, which may have closed this line meanwhile.
        if (terminal_.chan() < 0 || closing_ || dead_) return;
        // libssh keeps what the socket brought, which no socket event
        // announces again: what is left there waits for the next turn.
        if (next == terminal::TerminalSession::Next::next_turn ||
            (next == terminal::TerminalSession::Next::read && terminal_.may_read() && ssh_channel_poll(channel_, 0) > 0))
            schedule_step();
    }

    // True when it took output from the engine, which may let input held
    // for it go on.
    bool write_channel()
    {
        if (!channel_ || !shell_) return false;
        bool pulled = false;
        // New output is pulled once the last batch has gone out whole. A caller whose window stays
        // shut thus leaves the rest with the engine instead of filling memory here.
        if (pending_.empty()) {
            terminal_.pull_output();
            pending_.swap(terminal_.output());
            terminal_.output().clear();
            pulled = !pending_.empty();
        }
        while (!pending_.empty()) {
            // The channel's window is what the client is ready to take. With 10000 bytes pending
            // and a window of 4000, 4000 go out and 6000 stay. The client's window message later
            // makes the socket readable, and that step goes on from there.
            const uint32_t room = ssh_channel_window_size(channel_);
            if (room == 0) break;
            const uint32_t n = std::min<uint32_t>(room, static_cast<uint32_t>(pending_.size()));
            const int wrote = ssh_channel_write(channel_, pending_.data(), n);
            if (wrote <= 0) break;
            pending_.erase(0, static_cast<std::size_t>(wrote));
        }
        return pulled;
    }

    void lost()
    {
        if (dead_) return;
        // Detached first, because the number of the line is needed for connection_lost. That call
        // comes last, when dead_ already turns away what the engine may call back. After close()
        // the engine knows of the end and is not told.
        const int chan = terminal_.detach();
        finish();
        if (chan >= 0 && !closing_) connection_lost(chan);
    }

    void finish()
    {
        if (dead_) return;
        // Set before anything is torn down, so handlers already queued find it and return.
        dead_ = true;
        uncount();
        handshake_timer_.cancel();
        logon_timer_.cancel();
        close_timer_.cancel();
        release();
    }

    void release()
    {
        // A null session_ marks the work as done, so finish() and the destructor can both come
        // here.
        if (!session_) return;
        if (pending_auth_) ssh_message_free(pending_auth_);
        pending_auth_ = nullptr;
        // The channel belongs to the session and has to go before ssh_free.
        if (channel_) {
            ssh_channel_close(channel_);
            ssh_channel_free(channel_);
            channel_ = nullptr;
        }
        ssh_disconnect(session_);
        ssh_free(session_);  // closes its copy of the socket
        session_ = nullptr;
        error_code ec;
        // Closing asio's descriptor ends the waits still set in arm(); their handlers get an
        // error, return and let go of the connection.
        socket_.close(ec);
    }

    // Used for waiting; libssh sends and receives on a duplicate made in take().
    asio::ip::tcp::socket socket_;
    EngineLoop &loop_;
    SshServer &server_;
    ssh_session session_;
    ssh_channel channel_ = nullptr;
    // The key of the count by address, constant so that the place is given back under the address
    // it was taken for.
    const std::string address_;
    std::string peer_;
    terminal::TerminalSession terminal_;
    std::string pending_;  // bytes for the channel that its window has no room for yet
    ssh_message pending_auth_ = nullptr;  // answered when the password check is back
    asio::steady_timer handshake_timer_, logon_timer_, close_timer_;
    bool counted_ = false, kex_done_ = false, checking_ = false, authenticated_ = false, shell_ = false;
    bool reading_ = false, writing_ = false, pump_scheduled_ = false, closing_ = false, dead_ = false;
    bool flushing_ = false;
};

// ---- the listener ----------------------------------------------------------------

template class ListeningServer<SshConnection>;

SshServer::SshServer(EngineLoop &loop, const HostSettings &settings)
    : ListeningServer(loop.io(), "ssh", settings.ssh), loop_(loop), settings_(settings)
{
}

SshServer::~SshServer()
{
    // take() needs bind_ for each accepted socket, so it is freed after stop(). It is null if
    // start() did not get as far as making it.
    stop();
    if (bind_) ssh_bind_free(bind_);
}

void SshServer::start()
{
    const std::filesystem::path key_path = ensure_host_key(data_dir());
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_file(key_path.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK)
        throw StartupError(key_path.string() + ": not a host key libssh can read");
    bind_ = ssh_bind_new();
    if (!bind_) {
        ssh_key_free(key);
        throw std::bad_alloc();
    }
    // Once this succeeds the key belongs to bind_ and ssh_bind_free frees it, so it is not freed
    // here.
    if (ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_IMPORT_KEY, key) != SSH_OK)
        throw StartupError(key_path.string() + ": the host key cannot be used (" + ssh_get_error(bind_) + ")");
    listener_.start([this](asio::ip::tcp::socket socket) { take(std::move(socket)); });
}

// Called with 1 by a new connection and with -1 when it gives its place back. An address is
// dropped from the map as its count returns to 0, so the map does not grow with the callers of the
// past.
void SshServer::count_unauthenticated(const std::string &address, int change)
{
    unauthenticated_ += change;
    auto it = unauthenticated_from_.try_emplace(address, 0).first;
    it->second += change;
    if (it->second <= 0) unauthenticated_from_.erase(it);
}

bool SshServer::admits(const std::string &address)
{
    // Every key exchange costs work and memory, so their number is bounded;
    // and no one address may fill the bound, or a few silent sockets lock
    // everybody out.
    const int ceiling = settings_.ssh_logon_connections;
    // At most half the ceiling for one address, but at least one. With a ceiling of 20 and a
    // setting of 15 the bound is 10; with a ceiling of 1 the half is 0 and the bound becomes 1.
    const int per_address = std::max(1, std::min(settings_.logon_connections_per_address, ceiling / 2));
    const auto it = unauthenticated_from_.find(address);
    const int from_address = it == unauthenticated_from_.end() ? 0 : it->second;
    // The new connection is not counted yet, so a count equal to the bound already means full.
    if (from_address >= per_address) {
        log_refusal("ssh: logon connections", address,
                    "ssh: connection from " + address + " refused: " + std::to_string(per_address) +
                        " connections from it are at the logon");
        return false;
    }
    if (unauthenticated_ >= ceiling) {
        log_refusal("ssh: logon connections", address,
                    "ssh: connection from " + address + " refused: " + std::to_string(ceiling) +
                        " connections are at the logon");
        return false;
    }
    return true;
}

void SshServer::take(asio::ip::tcp::socket socket)
{
    error_code ec;
    const auto peer = socket.remote_endpoint(ec);
    const std::string address = ec ? std::string("unknown") : address_text(peer.address());
    // Tested before libssh is given any work, so a refused caller costs no session and no key
    // exchange.
    if (!admits(address)) return;  // the socket closes as it goes out of scope
    // libssh closes its own copy of the socket; asio keeps waiting on this one.
    const int fd = ::dup(socket.native_handle());
    // If the duplicate could not be made no session is made either, and the branch below handles
    // both as one failure.
    ssh_session session = fd >= 0 ? ssh_new() : nullptr;
    if (!session || ssh_bind_accept_fd(bind_, session, fd) != SSH_OK) {
        gprintf("ssh: a new connection cannot be set up (%s)\n", session ? ssh_get_error(bind_) : "no memory");
        if (session)
            ssh_free(session);
        else if (fd >= 0)
            ::close(fd);
        return;
    }
    // Without this a libssh call could wait for one caller and hold up the loop for everybody.
    ssh_set_blocking(session, 0);
    ssh_set_auth_methods(session, SSH_AUTH_METHOD_PASSWORD);
    auto conn = std::make_shared<SshConnection>(std::move(socket), loop_, *this, session, address);
    connections_.add(conn);
    conn->start(settings_.ssh_handshake_seconds, settings_.logon_timeout_seconds);
}

}  // namespace karven::host::transports
