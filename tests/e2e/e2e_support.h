// What the end-to-end tests share: the built karven-host run as a child
// process on a temporary data folder, and a small telnet client over
// 127.0.0.1.  Waits are for a text to arrive, each with a time limit.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace karven::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const fs::path &path() const { return path_; }

private:
    fs::path path_;
};

struct CommandResult {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out, err;
};

fs::path host_binary();
// Runs karven-host with the arguments and waits for it; `input` is its
// standard input (else it inherits the test's).
CommandResult run_host_command(const std::vector<std::string> &args);
CommandResult run_host_command(const std::vector<std::string> &args, const std::optional<std::string> &input);

// A bound on the server's resident size means nothing under the sanitizers
// (shadow memory, freed blocks held in quarantine): a test that has such a
// bound checks everything else first, then skips the bound.
#ifdef KARVEN_SANITIZED
#define SKIP_MEMORY_BOUND_WHEN_SANITIZED() GTEST_SKIP() << "resident-size bound: not meaningful under the sanitizers"
#else
#define SKIP_MEMORY_BOUND_WHEN_SANITIZED() static_cast<void>(0)
#endif

// `karven-host run` on a folder made by `init` with Sysop's password "sysop1",
// listening on a port of the kernel's choice.
class ServerProcess {
public:
    explicit ServerProcess(const fs::path &data, std::vector<std::string> extra = {});
    ~ServerProcess();

    int port() const { return port_; }
    int web_port() const { return web_port_; }
    int ssh_port() const { return ssh_port_; }
    int pid() const { return pid_; }
    // Everything the server printed on its console so far.
    std::string console();
    // Waits until the console shows `what` (false on time-out).
    bool console_shows(const std::string &what, std::chrono::milliseconds limit = 15s);
    // SIGTERM, then the exit status (-1 when it did not exit by itself in time).
    int terminate();
    long rss_kib() const;  // resident memory of the server process
    long cpu_ms() const;   // processor time the server process has used

private:
    int pid_ = -1;
    int out_fd_ = -1;
    int port_ = 0;
    int web_port_ = 0;
    int ssh_port_ = 0;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string console_;
    bool closed_ = false;
};

// A telnet caller.  By default it answers no negotiation, as a plain TCP
// client would; the bytes of telnet commands it receives are kept apart
// from the text.
class Client {
public:
    // `from` is the local address the connection comes from (another
    // loopback address, such as 127.0.0.2, is another caller's address).
    explicit Client(int port, int receive_buffer = 0, const std::string &from = "");
    ~Client();

    void send(const std::string &bytes);
    void line(const std::string &text) { send(text + "\r\n"); }
    // Reads until the text received contains `what`; returns everything
    // received up to the end of it and keeps the rest.  Fails the test on
    // time-out or when the server closes first.
    std::string expect(const std::string &what, std::chrono::milliseconds limit = 15s);
    // The same without failing: whether it arrived.
    bool arrives(const std::string &what, std::chrono::milliseconds limit = 15s);
    // Reads until one of the texts arrives; its index, consuming everything
    // up to its end, or -1 on time-out or when the server closes first.
    int arrives_one_of(const std::vector<std::string> &texts, std::chrono::milliseconds limit = 15s);
    // Reads until the server closes the connection; returns the text.
    std::string until_closed(std::chrono::milliseconds limit = 15s);
    // The telnet commands received so far, as raw bytes (IAC ...).
    const std::string &commands() const { return commands_; }
    std::string take_text();
    void close_abruptly();  // a reset, as when the caller's line drops
    int fd() const { return fd_; }

private:
    bool read_some(std::chrono::milliseconds limit);  // false: closed
    bool wait_for(const std::string &what, std::chrono::milliseconds limit, std::string &got, std::string &why);
    void decode(const unsigned char *p, std::size_t n);

    int fd_ = -1;
    std::string text_, commands_;
    int state_ = 0;  // telnet decoder state
    std::string pending_command_;
};

// The end of the host's main-menu prompt.
extern const std::string main_menu;

// Logs on at the User-ID prompt and waits for the main menu.
void logon(Client &c, const std::string &id, const std::string &password);

// Types a command at the main menu and waits for the menu to come back.
void at_menu(Client &c, const std::string &command);

// The module's prompt, where CONFIG opens the preference editor.
extern const std::string module_prompt;
// What a full-screen form sends once it has acted on a key that moves,
// cycles or edits: the current field drawn in reverse video, its end, and
// the cursor placed.
extern const std::string form_redrawn;

// A terminal session as a test drives it, whatever carries it: send()
// writes bytes as typed, expect() waits for text and returns what came up
// to its end.
struct TerminalIo {
    std::function<void(const std::string &)> send;
    std::function<std::string(const std::string &)> expect;
};

// Alice, at the main menu of an 80x24 terminal: opens the preference
// editor's full-screen form with ANSI on, turns ANSI graphics off and logon
// notices over with arrow keys sent as escape sequences, saves, and checks
// that both changes hold (test failures if not).
void edit_preferences_full_screen_as_alice(const TerminalIo &io);

// What `received` holds up to the end of the first `what`, taken out of it;
// nothing (and `received` untouched) while `what` has not arrived.
std::optional<std::string> take_through(std::string &received, const std::string &what);

// A data folder with Sysop ("sysop1") and the account Alice ("alice1").
void make_folder(const fs::path &data);

// Replaces the line `from` of the folder's host.toml by `to` (a test failure
// when it has no such line).
void edit_host_toml(const fs::path &data, const std::string &from, const std::string &to);

// A test with its own server, started on a folder make_folder prepared.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        make_folder(dir.path());
        server = std::make_unique<ServerProcess>(dir.path());
        ASSERT_GT(server->port(), 0);
    }

    TempDir dir;
    std::unique_ptr<ServerProcess> server;
};

}  // namespace karven::e2e
