// The in-process test host: the real host code on a temporary data folder,
// with scripted channels in place of sockets and a clock the test sets.
//
// A TestHost is the one host of the process while it lives (the host's state
// is global, as the module API requires): create one per test.  When it goes,
// the host's state is as a new process has it (reset_host_state).  While it
// lives, passwords are hashed with Argon2id's minimal limits (test users need
// no protection, and the interactive limits would cost every test 0.1 s and
// 64 MiB per user); the host's production path keeps the interactive ones.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct sqlite3;

namespace karven::test {

struct AuditEntry {
    std::string time;  // "YYYY-MM-DD HH:MM:SS" host clock
    std::string caption;
    std::string detail;
};

// An account a test adds with add_user: everything but its id.
struct TestAccount {
    std::string password = "secret";
    std::string class_name;         // "" = the host's class for new users
    std::vector<std::string> keys;  // keys of the user himself
    long paid_credits = 0;
    long free_credits = 0;
    char sex = 'M';
    bool ansi = false;
    unsigned days_left = 0;
    unsigned account_flags = 0;  // ACF_* bits
    // The account's page length: 24 (the host pauses after each screenful)
    // or 2 (no screen pause), so long output arrives in one piece.
    bool screen_pause = false;
};

struct TestHostOptions {
    int channels = 4;
    // Replace every message text of the module's KARVEN1.MCV by a tag such as
    // "<245|%s|%d>": the message number and its conversions in order, so a
    // test reads which message a user saw with which arguments.
    bool tagged_messages = true;
    // Option values written into the test copy of KARVEN1.MCV before start,
    // as they would be typed in the file ("20", "yes", "SYSOP", "=").
    std::map<int, std::string> options;
    // Modules to load, by file name beside the test binary; empty = none.
    std::vector<std::string> modules = {"libkarven.so"};
    std::time_t start_time = 1798977600;  // 2027-01-03 12:00:00 UTC, a Sunday
    // Typed lines the host handles per channel and second; 0 = no limit
    // (the test host's default: tests type faster than any user).
    int lines_per_second = 0;
    int idle_timeout_minutes = 30;
};

class TestHost {
public:
    explicit TestHost(TestHostOptions options = {});
    ~TestHost();  // orderly shutdown, folder removed
    TestHost(const TestHost &) = delete;
    TestHost &operator=(const TestHost &) = delete;

    const std::filesystem::path &data_dir() const;

    // Accounts in host.db.  The host's default classes exist; a test may add more.
    void add_user(const std::string &id, const TestAccount &account = {});
    void add_class(const std::string &name, unsigned class_flags = 0, const std::vector<std::string> &keys = {});

    // Logs the user on over a fresh scripted channel, runs every module's
    // logon routine to its end (or until it waits for paced output) and
    // returns the channel number.  The user is then at the top level.
    int logon(const std::string &id);
    // A fresh channel at the host's User-ID prompt; lines typed go to it.
    // Every scripted caller comes from the address "test" unless one is named.
    int connect(const std::string &address = "test");
    // Types one line on the channel, as the user would, with Enter.
    void type(int chan, const std::string &line);
    // Bytes as a telnet client sends them: they pass the telnet path's
    // terminal decoder and line editor, and each line they complete is
    // handed on (type() hands its line on as it is).  While a full-screen
    // form holds the channel in raw-key mode they are handed as keys, and a
    // window size (telnet NAWS) among them becomes the channel's terminal.
    void keys(int chan, const std::string &bytes);
    // What the channel received since the last take: CR LF and lone CR are
    // "\n"; ANSI sequences are kept only for users with ANSI on.
    std::string take(int chan);
    void hangup(int chan);         // the caller drops the line
    bool on_line(int chan) const;  // the channel is not free

    // Output room: a held channel is not read by its "client"; its queue
    // fills to `bytes` of capacity.  drain() reads it empty (which lets the
    // host deliver output-empty and pacing events).
    void hold(int chan, int bytes);
    void drain(int chan);

    // Clock and timers.
    void set_clock(int year, int month, int day, int hour, int minute, int second = 0);
    void advance(std::chrono::seconds s);  // moves the clock, runs kicks and cycles due
    void midnight();                       // the daily cleanup, now
    void restart();                        // shutdown and start again on the same folder (host.toml read again)
    // Sets top-level settings of host.toml (name -> value as written in the
    // file: 64, true, "text"), replacing the line each has, then restarts.
    void configure(const std::map<std::string, std::string> &settings);

    std::vector<AuditEntry> audit() const;
    std::string console() const;  // what the host printed on its console log
    std::string take_console();

    // ---- beyond the basic contract -------------------------------------------------
    // The Sysop account's password in this folder.
    const std::string &sysop_password() const;
    // Ends hold(): the client reads everything again, at once.
    void release(int chan);
    // Bytes waiting in the channel's output queue (a held channel's backlog)
    // that its client may read; a screen pause holds the rest back.
    std::size_t queued(int chan) const;
    // The host's own connection to "host.db" or to an open record file (by
    // its name, "KARVENB.DAT"); nullptr when there is none.  A test makes it
    // refuse writes as a full disk or a read-only file would, for instance
    // with PRAGMA query_only, a trigger that raises, or max_page_count.
    sqlite3 *database(const std::string &file) const;
    // Runs the loop's pending work (status events, cycles, posted work),
    // and waits for the password pool's answers.
    void run();
    // Types a line and runs what is due now, without waiting for the
    // password pool: what the loop does while hashes are still being made.
    void type_now(int chan, const std::string &line);

    // ---- graphical clients (the karven.cs protocol, without the socket) ----------
    // A fresh graphical channel before logon; its client got the "hello".
    int client_connect(const std::string &address = "test");
    // Connects and logs on with the protocol's logon frame; the connect hooks
    // and the announcements have run.  Throws when the logon is refused.
    int client_logon(const std::string &id, const std::string &password = "secret");
    // One text frame from the client, as it would send it.
    void client_send(int chan, const std::string &frame);
    // Sends a read or write request (an "id" is added when it has none) and
    // returns its answer, taken out of the frames received.  Throws unless
    // exactly one answer arrived.
    nlohmann::json client_request(int chan, nlohmann::json request);
    // Every frame the client received since the last take, in order.
    std::vector<nlohmann::json> client_frames(int chan);
    // The client closes its connection itself (a WebSocket close): the
    // session ends at once, as a hang-up.
    void client_hangup(int chan);
    // The client's socket is cut with no goodbye: a logged-on session waits
    // client_resume_seconds for a connection that brings its resume token.
    void client_cut(int chan);
    // How many bytes the client's queue holds that it has not read (0 reads
    // everything at once): qroom and packets see a full queue above the
    // host's output_queue_bytes.
    void client_backlog(int chan, std::size_t bytes);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace karven::test
