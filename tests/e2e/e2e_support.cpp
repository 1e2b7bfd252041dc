/*
 * Runs the karven-host program for tests, either as a one-off command whose output and exit status
 * are collected, or as a server that stays up while a small telnet client talks to it. Both kinds
 * of run go through spawn, which points the child's output at pipes, and wait_exit, which turns
 * its end into a number. For a server, a reader thread appends console output under a mutex and
 * signals a condition variable that the waiting code sleeps on. The client splits incoming bytes
 * into text and telnet commands; a successful wait removes the text through its match, so later
 * waits see just what follows.
 */
#include "tests/e2e/e2e_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <future>
#include <random>
#include <regex>
#include <sstream>

extern char **environ;

namespace karven::e2e {

namespace {

// Telnet's escape byte and the bytes that open and close a sub-negotiation. The range 251 to 254
// tested in decode is WILL, WONT, DO and DONT.
constexpr unsigned char IAC = 255, SB = 250, SE = 240;

// Reads until end of file, which a pipe reports once no process holds its write end. The parent
// must therefore close its own copy of that end before calling this, or the loop never finishes.
// An error other than EINTR also ends it, with what was read so far.
std::string read_all(int fd)
{
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            out.append(buf, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    return out;
}

// Starts karven-host with the given arguments and returns its pid, or -1 when it could not be
// started. A negative in_fd leaves standard input inherited. The caller keeps ownership of the
// descriptors and closes them itself.
pid_t spawn(const std::vector<std::string> &args, int out_fd, int err_fd, int in_fd = -1)
{
    std::vector<std::string> all{host_binary().string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // argv holds pointers into the strings of `all`, so `all` must not grow or go away before
    // posix_spawn returns.
    for (auto &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 gives the child's copy a descriptor without close-on-exec, so descriptors 1, 2 and 0
    // survive the exec even when the pipe was opened with O_CLOEXEC.
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    if (in_fd >= 0) posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    return pid;
}

// Waits for the child with a time limit; -1 when it did not exit in time or
// ended by a signal.  The wait itself blocks in a thread of its own, which a
// child that never exits leaves behind until the test kills it.
int wait_exit(pid_t pid, std::chrono::milliseconds limit)
{
    // Shared ownership, because after a time-out the detached thread still has to set the promise
    // when this function has already returned.
    auto result = std::make_shared<std::promise<int>>();
    std::future<int> done = result->get_future();
    std::thread([pid, result] {
        int status = 0;
        pid_t r;
        do r = ::waitpid(pid, &status, 0);
        while (r < 0 && errno == EINTR);
        // A failed waitpid, for instance because the child was already reaped, is reported as -1
        // too.
        result->set_value(r == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }).detach();
    if (done.wait_for(limit) != std::future_status::ready) return -1;
    return done.get();
}

}  // namespace

TempDir::TempDir()
{
    // mkdtemp overwrites the X's in place, so it needs this writable string, which afterwards
    // holds the real name.
    std::string tmpl = (fs::temp_directory_path() / "karven-e2e-XXXXXX").string();
    char *p = ::mkdtemp(tmpl.data());
    if (!p) throw std::runtime_error("mkdtemp failed");
    path_ = p;
}

TempDir::~TempDir()
{
    // With an error_code, remove_all reports a failure there instead of throwing it out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

fs::path host_binary()
{
    // /proc/self/exe links to the running test program, so karven-host is looked for beside it,
    // whatever the working directory is.
    return fs::read_symlink("/proc/self/exe").parent_path() / "karven-host";
}

CommandResult run_host_command(const std::vector<std::string> &args)
{
    return run_host_command(args, std::nullopt);
}

// Feeds input, standard output and standard error at the same time, and waits for the exit after
// both outputs have ended. Handling them one after another could deadlock: a child blocked on a
// full error pipe would never close the output pipe being read.
CommandResult run_host_command(const std::vector<std::string> &args, const std::optional<std::string> &input)
{
    // Close-on-exec: a child spawned meanwhile by another thread must not
    // hold this child's standard input open (it would never see its end).
    int out[2], err[2], in[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (input && ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Without input, in[0] is still -1 and spawn leaves standard input alone.
    pid_t pid = spawn(args, out[1], err[1], in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (input) {
        ::close(in[0]);
        // Detached, so it owns copies of the descriptor and the text. Ignoring SIGPIPE applies to
        // the whole process; a child that exits without reading its input then makes write fail,
        // which ends the loop, rather than killing the test.
        std::thread([fd = in[1], text = *input] {
            ::signal(SIGPIPE, SIG_IGN);
            std::size_t done = 0;
            while (done < text.size()) {
                const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::close(fd);
        }).detach();
    }
    CommandResult result;
    std::thread err_reader([&] { result.err = read_all(err[0]); });
    result.out = read_all(out[0]);
    err_reader.join();
    ::close(out[0]);
    ::close(err[0]);
    // When spawn failed, both reads have already met end of file and status keeps its default of
    // -1. The 60 seconds count from the end of the output, not from the start of the child.
    if (pid > 0) result.status = wait_exit(pid, 60s);
    return result;
}

// Init has to come first, as it creates the folder the account is added to. ASSERT_EQ returns from
// this function, so no account is added after a failed init.
void make_folder(const fs::path &data)
{
    auto init = run_host_command({"init", "--data", data.string(), "--sysop-password", "sysop1"});
    ASSERT_EQ(init.status, 0) << init.err;
    auto add = run_host_command({"user", "add", "--data", data.string(), "--id", "Alice", "--password", "alice1"});
    ASSERT_EQ(add.status, 0) << add.err;
}

void edit_host_toml(const fs::path &data, const std::string &from, const std::string &to)
{
    std::string text;
    {
        std::ifstream in(data / "host.toml");
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    // A plain substring search: the first occurrence is replaced, even inside a longer line, so
    // `from` should be long enough to be unique.
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << "host.toml has no line " << from;
    text.replace(at, from.size(), to);
    std::ofstream(data / "host.toml", std::ios::trunc) << text;
}

// ---- the server as a child process ----------------------------------------------------

ServerProcess::ServerProcess(const fs::path &data, std::vector<std::string> extra)
{
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    // Each listener on a free port unless `extra` names its address.
    struct Listener {
        // The name serves twice: as the option ("--telnet") and as the prefix of the console line
        // that announces the port. Port 0 in the address asks the kernel for a free one.
        const char *name;
        int *port;
        std::string address = "127.0.0.1:0";
    };
    Listener listeners[] = {{"telnet", &port_}, {"web", &web_port_}, {"ssh", &ssh_port_}};
    std::vector<std::string> args{"run", "--data", data.string()};
    auto listener_of = [&](const std::string &option) -> Listener * {
        for (Listener &l : listeners)
            if (option == std::string("--") + l.name) return &l;
        return nullptr;
    };
    // Takes a listener option and its value out of `extra`; other arguments pass through in order.
    // {"--web", "off", "--x"} sets the web address to "off" and passes on "--x". A listener option
    // in last place has no value and is passed on as it stands.
    for (std::size_t i = 0; i < extra.size(); ++i) {
        if (Listener *l = i + 1 < extra.size() ? listener_of(extra[i]) : nullptr)
            l->address = extra[++i];
        else
            args.push_back(extra[i]);
    }
    for (const Listener &l : listeners) {
        args.push_back(std::string("--") + l.name);
        args.push_back(l.address);
    }
    // Standard output and error share one pipe, so the console holds both in the order written. If
    // the spawn fails, the reader sees end of file and the wait below reports it.
    pid_ = spawn(args, out[1], out[1]);
    ::close(out[1]);
    out_fd_ = out[0];
    // The console is read all the time: a full pipe would stop the server.
    reader_ = std::thread([this] {
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(out_fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            // Locked after the read returns, so a silent server does not keep console() and the
            // waiting code out.
            std::lock_guard lock(mutex_);
            if (n <= 0) {
                closed_ = true;
                changed_.notify_all();
                break;
            }
            console_.append(buf, static_cast<std::size_t>(n));
            changed_.notify_all();
        }
    });
    // The first listener on may wait for the data folder's creation.
    std::unique_lock lock(mutex_);
    bool first = true;
    for (const Listener &l : listeners) {
        // A listener that is off announces nothing, and its port stays 0.
        if (l.address == "off" || l.address == "OFF") continue;
        const std::regex listening(std::string(l.name) + ": listening on 127\\.0\\.0\\.1:([0-9]+)\n");
        const bool found = changed_.wait_for(lock, first ? 60s : 10s, [&] {
            std::smatch m;
            // The end of the console stops the wait early; the port is then still 0, which the
            // check below treats as a failure.
            if (!std::regex_search(console_, m, listening)) return closed_;
            *l.port = std::stoi(m[1]);
            return true;
        });
        if (!found || *l.port == 0) {
            // console() takes the same mutex, which is not recursive, so calling it with the lock
            // held would deadlock.
            lock.unlock();
            ADD_FAILURE() << "the server did not start listening (" << l.name << "); console:\n" << console();
            return;
        }
        first = false;
    }
}

ServerProcess::~ServerProcess()
{
    // The order matters: killing the server closes its end of the pipe, which lets the reader
    // thread finish and be joined, and the descriptor is closed once no thread reads from it.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        wait_exit(pid_, 10s);
    }
    if (reader_.joinable()) reader_.join();
    if (out_fd_ >= 0) ::close(out_fd_);
}

std::string ServerProcess::console()
{
    std::lock_guard lock(mutex_);
    return console_;
}

bool ServerProcess::console_shows(const std::string &what, std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    // Searches everything printed since the start and consumes nothing, so text from before the
    // call counts.
    return changed_.wait_for(lock, limit, [&] { return console_.find(what) != std::string::npos; });
}

int ServerProcess::terminate()
{
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = wait_exit(pid_, 30s);
    // A status of -1 can mean a time-out or death by a signal; signal 0 merely probes whether the
    // process is still there. If it is, pid_ stays for the destructor to kill; otherwise it is
    // cleared, so that no signal reaches a later process with the same number.
    if (status != -1 || ::kill(pid_, 0) != 0) pid_ = -1;
    return status;
}

long ServerProcess::cpu_ms() const
{
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name, which is in parentheses and may hold blanks.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    // Skipping the parenthesis and the blank puts the stream at field 3. The loop drops fields 3
    // to 13, leaving 14 and 15, user and system time in clock ticks.
    std::istringstream fields(stat.substr(close + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;
    long utime = 0, stime = 0;
    fields >> utime >> stime;
    // With 100 ticks a second, 120 + 30 ticks give 1500 ms. Multiplying first keeps the fractions
    // of a second.
    return (utime + stime) * 1000 / sysconf(_SC_CLK_TCK);
}

long ServerProcess::rss_kib() const
{
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string key;
    // Reads the first word of a line and skips the rest until the wanted key; -1 when the process
    // or the entry is gone.
    while (in >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            in >> kib;
            return kib;
        }
        in.ignore(1 << 16, '\n');
    }
    return -1;
}

// ---- the telnet caller ---------------------------------------------------------------

Client::Client(int port, int receive_buffer, const std::string &from)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Set before connect, because the window scale TCP offers is settled during the handshake.
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    if (!from.empty()) {
        // The port stays 0, so bind fixes the address and the kernel still picks the port.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0)
            ADD_FAILURE() << "bind to " << from << ": " << std::strerror(errno);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        ADD_FAILURE() << "connect to port " << port << ": " << std::strerror(errno);
}

Client::~Client()
{
    if (fd_ >= 0) ::close(fd_);
}

void Client::send(const std::string &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send may accept just part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error instead of SIGPIPE.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ADD_FAILURE() << "send: " << std::strerror(errno);
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// Sorts bytes into text_ and commands_. The state and the partial command outlive the call, since
// a command may be split between two reads. 'A' 255 251 1 'B' adds "AB" to the text and the three
// bytes 255 251 1 to the commands.
void Client::decode(const unsigned char *p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = p[i];
        switch (state_) {
        case 0:
            if (c == IAC) {
                state_ = 1;
                pending_command_.assign(1, static_cast<char>(c));
            } else {
                text_ += static_cast<char>(c);
            }
            break;
        case 1:  // after IAC
            // A doubled IAC stands for one data byte 255.
            if (c == IAC) {
                text_ += static_cast<char>(c);
                state_ = 0;
                break;
            }
            pending_command_ += static_cast<char>(c);
            if (c >= 251 && c <= 254)
                state_ = 2;
            else if (c == SB)
                state_ = 3;
            else {
                commands_ += pending_command_;
                state_ = 0;
            }
            break;
        case 2:  // option of WILL/WONT/DO/DONT
            pending_command_ += static_cast<char>(c);
            commands_ += pending_command_;
            state_ = 0;
            break;
        case 3:  // sub-negotiation
            pending_command_ += static_cast<char>(c);
            if (c == IAC) state_ = 4;
            break;
        // IAC inside a sub-negotiation: SE ends it, anything else, such as a doubled IAC, returns
        // to collecting. The bytes are stored as received, doubling included.
        case 4:
            pending_command_ += static_cast<char>(c);
            if (c == SE) {
                commands_ += pending_command_;
                state_ = 0;
            } else {
                state_ = 3;
            }
            break;
        }
    }
}

// Makes one poll and at most one read. True does not mean that anything arrived, so callers loop
// and check both the text and their deadline.
bool Client::read_some(std::chrono::milliseconds limit)
{
    pollfd pfd{fd_, POLLIN, 0};
    int r = ::poll(&pfd, 1, static_cast<int>(limit.count()));
    if (r <= 0) return true;  // nothing yet; the caller checks its deadline
    unsigned char buf[8192];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // An orderly close (0) and an error such as a reset (-1) both count as closed.
    if (n <= 0) return false;
    decode(buf, static_cast<std::size_t>(n));
    return true;
}

// With "ab? cd" received and "? " wanted, returns "ab? " and leaves "cd".
std::optional<std::string> take_through(std::string &received, const std::string &what)
{
    const auto at = received.find(what);
    if (at == std::string::npos) return std::nullopt;
    std::string got = received.substr(0, at + what.size());
    received.erase(0, at + what.size());
    return got;
}

bool Client::wait_for(const std::string &what, std::chrono::milliseconds limit, std::string &got, std::string &why)
{
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Looked for before the deadline and before reading, so text left over from an earlier
        // read matches at once, even if the server has closed since.
        if (auto taken = take_through(text_, what)) {
            got = std::move(*taken);
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            why = "timed out";
            break;
        }
        if (!read_some(left)) {
            why = "closed";
            break;
        }
    }
    // A copy for the failure message; the text itself stays for later calls.
    got = text_;
    return false;
}

bool Client::arrives(const std::string &what, std::chrono::milliseconds limit)
{
    std::string got, why;
    return wait_for(what, limit, got, why);
}

// The text that starts earliest in the stream wins, not the one listed first; the list order just
// breaks ties. For {"no", "yes"} and "yes, no" received, the result is 1 and ", no" remains.
int Client::arrives_one_of(const std::vector<std::string> &texts, std::chrono::milliseconds limit)
{
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::size_t first = std::string::npos;
        int which = -1;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            std::size_t at = text_.find(texts[i]);
            if (at != std::string::npos && (first == std::string::npos || at < first)) {
                first = at;
                which = static_cast<int>(i);
            }
        }
        if (which >= 0) {
            text_.erase(0, first + texts[static_cast<std::size_t>(which)].size());
            return which;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !read_some(left)) return -1;
    }
}

std::string Client::expect(const std::string &what, std::chrono::milliseconds limit)
{
    std::string got, why;
    // ADD_FAILURE does not stop the test: the caller goes on with the unmatched text as the
    // result.
    if (!wait_for(what, limit, got, why))
        ADD_FAILURE() << why << " while waiting for \"" << what << "\"; received:\n" << got;
    return got;
}

// The result includes text that was received earlier but not yet consumed.
std::string Client::until_closed(std::chrono::milliseconds limit)
{
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (!read_some(left)) return take_text();
    }
    ADD_FAILURE() << "the server did not close the connection; received:\n" << text_;
    return take_text();
}

std::string Client::take_text()
{
    std::string out;
    out.swap(text_);
    return out;
}

void Client::close_abruptly()
{
    // Linger on with zero seconds makes close drop unsent data and send a reset instead of the
    // normal end of connection.
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd_);
    // Keeps the destructor from closing a descriptor number that may by then belong to something
    // else.
    fd_ = -1;
}

const std::string main_menu = "? for help): ";
const std::string module_prompt = "KARVEN global commands (X to leave): ";
const std::string form_redrawn = "\x1b[0m\x1b[";

namespace {

// "now" or "no longer", from what =NO answered.
bool told_of_logons(const TerminalIo &io)
{
    // =NO flips the setting, so asking changes it: the result is the state after the flip.
    io.send("=NO\r");
    const std::string got = io.expect(" told when users log on.");
    return got.rfind("will now be told") != std::string::npos;
}

}  // namespace

void edit_preferences_full_screen_as_alice(const TerminalIo &io)
{
    // Suppose this gives true. The form then turns the notices off and the closing =NO turns them
    // on again, so the last answer must equal this one; had the form not saved, it would be the
    // opposite.
    const bool told = told_of_logons(io);
    io.send("=A\r");  // a toggle: ANSI on, from whatever the account had
    io.expect("ANSI colour is now o");
    // The previous wait stopped after the "o", so what is left reads "n." or "ff.".
    if (io.expect(".").ends_with("ff.")) {
        io.send("=A\r");
        io.expect("ANSI colour is now on.");
    }
    io.send("/go KARVEN\r");
    io.expect(module_prompt);
    io.send("CONFIG\r");
    io.expect("\"When done\" saves or quits.");
    io.expect("SAVE");  // the fields come after the layout, DONE last
    const char *keys[] = {
        "\x1b[C",                                      // ANSI graphics: Yes -> No
        "\t",                                          // on to logon notices, to the right
        " ",                                           // over
        "\t",     "\t", "\t", "\t", "\t", "\t", "\t",  // on to the handle
        "\r",     "\r",                                // past the logon message: DONE, on SAVE
    };
    // Waiting for the redraw after a key ensures that the form has acted on it before the next one
    // is sent.
    for (const char *k : keys) {
        io.send(k);
        io.expect(form_redrawn);
    }
    // On SAVE, Enter leaves the form, so the module prompt follows rather than a redraw.
    io.send("\r");
    io.expect(module_prompt);
    io.send("=A\r");
    io.expect("ANSI colour is now on.");  // the form had turned it off
    EXPECT_EQ(told_of_logons(io), told);  // the form turned it over, =NO back
}

void logon(Client &c, const std::string &id, const std::string &password)
{
    c.expect("User-ID:");
    c.line(id);
    c.expect("Password:");
    c.line(password);
    c.expect(main_menu);
}

// Relies on the previous menu prompt having been consumed, as logon does; an old one still in the
// text would end this wait before the command had run.
void at_menu(Client &c, const std::string &command)
{
    c.line(command);
    c.expect(main_menu);
}

}  // namespace karven::e2e
