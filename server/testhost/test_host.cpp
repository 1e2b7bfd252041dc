// The in-process test host: the real engine, accounts, record and message
// files on a fresh temporary data folder, scripted channels for sockets, a
// fixed host clock and a monotonic clock that moves only when the test says.
#include "server/graphical/clients.h"
#include "server/testhost/test_host.h"

#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "module_api/services.h"
#include "server/accounts/account_service.h"
#include "server/accounts/test_seams.h"
#include "server/accounts/password_pool.h"
#include "server/common/common.h"
#include "server/common/test_clock.h"
#include "server/common/settings.h"
#include "server/engine/engine.h"
#include "server/engine/test_seams.h"
#include "server/messages/message_service.h"
#include "server/graphical/client_connection.h"
#include "server/terminal/terminal_decoder.h"
#include "server/records/record_file.h"
#include "server/records/test_seams.h"
#include "server/session/session.h"
#include "server/testhost/host_state.h"
#include "server/testhost/message_rewrite.h"

namespace karven::test {

namespace host = karven::host;

namespace {

// A client that reads everything at once unless the test holds it.
class ScriptedTransport : public host::Transport {
public:
    // Stays -1 until open_channel stores the number, so output announced while attach_channel
    // still runs is left queued for the pull that follows.
    int chan = -1;
    // While set, output_ready leaves everything in the engine's queue, as for a caller who does
    // not read; drain and close still pull.
    bool held = false;
    bool closed = false;
    std::string received;
    host::EchoMode echo = host::EchoMode::on;
    std::unique_ptr<host::terminal::TerminalDecoder> terminal;  // made by the first keys()

    void pull()
    {
        if (chan >= 0 && !closed) received += host::take_output(chan, SIZE_MAX);
    }
    void output_ready() override
    {
        if (!held) pull();
    }
    void set_echo(host::EchoMode mode, char, int) override { echo = mode; }
    void discard_partial_input() override {}
    // Kept even without a decoder: the one keys() makes later starts in this mode.
    bool raw_keys = false;
    void set_raw_keys(bool on) override
    {
        raw_keys = on;
        if (terminal) terminal->set_raw_keys(on);
    }
    void close() override
    {
        // A hang-up flushes what the client was sent, held or not.
        pull();
        // Set after the pull, as pull() takes nothing once this is true.
        closed = true;
    }
    std::string address = "test";
    std::string peer() const override { return address + ":" + std::to_string(chan); }
};

// Collects log messages in memory. base_sink holds mutex_ while it calls sink_it_, so the two
// readers take the same mutex before they touch text_.
class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::string text()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }
    std::string take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string t;
        t.swap(text_);
        return t;
    }

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override
    {
        // The payload is appended by its length and the formatter is passed over, so tests see the
        // bare message without time or level.
        text_.append(msg.payload.data(), msg.payload.size());
        text_ += '\n';
    }
    void flush_() override {}

private:
    std::string text_;
};

// Set as the constructor's last step and cleared as the destructor's last, so a constructor that
// threw does not block the next host.
bool g_exists = false;

// The page length that means "no screen pause".
constexpr std::uint8_t no_screen_pause = 2;

std::filesystem::path make_temp_dir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "karven-test-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in place, so pattern holds the real path
    // afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("test host: cannot create a temporary folder");
    return pattern;
}

// Gives tests one kind of line end: CR LF and a lone CR both become LF, and NUL bytes are dropped.
// "a\r\nb\rc" comes out as "a\nb\nc".
std::string normalise(const std::string &raw)
{
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\r') {
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
            out += '\n';
        } else if (c != '\0') {
            out += c;
        }
    }
    return out;
}

std::string read_file(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The loop's work, and the answers of the password pool, until both are
// done: work run now may give the pool work (a logon delay ending on a
// kick), and its answer is work again.
void settle()
{
    for (;;) {
        host::run_pending();
        if (host::password_pool_idle()) return;
        host::password_pool_wait_idle();
    }
}

}  // namespace

// The far end of a graphical client's connection. The callbacks made in client_connect share it
// with Impl::wires, so its frames can still be read after the client has gone.
struct ClientWire {
    std::vector<std::string> frames;
    std::size_t backlog = 0;
    bool closed = false;
};

struct TestHost::Impl {
    std::map<int, std::shared_ptr<host::graphical::ClientConnection>> clients;
    std::map<int, std::shared_ptr<ClientWire>> wires;
    std::uint64_t next_request_id = 1;
    // Kept for the host's whole life, because start() applies them again at every restart.
    TestHostOptions options;
    std::filesystem::path dir;
    std::string sysop_password = "sysop1";
    host::HostSettings settings;
    std::shared_ptr<CaptureSink> sink;
    // Entries outlive their connection, so take() still returns a closed channel's last output; a
    // new caller on the same number replaces the entry.
    std::map<int, std::shared_ptr<ScriptedTransport>> transports;

    ScriptedTransport &transport(int chan)
    {
        auto it = transports.find(chan);
        if (it == transports.end())
            throw std::out_of_range("test host: channel " + std::to_string(chan) + " was never opened");
        return *it->second;
    }

    int open_channel(bool begin_session, const std::string &address = "test")
    {
        auto t = std::make_shared<ScriptedTransport>();
        t->address = address;
        const int chan = host::attach_channel(t, begin_session);
        if (chan < 0) throw std::runtime_error("test host: every channel is in use");
        t->chan = chan;
        transports[chan] = t;
        // Fetches what the engine queued before the transport knew its channel number.
        t->pull();
        return chan;
    }

    // host.toml is read at every start, as the server reads it, with the
    // test's own choices on top.
    void start()
    {
        settings = host::load_settings();
        settings.channels = options.channels;
        settings.modules = options.modules;
        settings.lines_per_second = options.lines_per_second;
        settings.idle_timeout_minutes = options.idle_timeout_minutes;
        host::engine_start(settings, host::session_dialogues(), host::client_layer());
        // The engine takes the cost of new hashes from the settings; test
        // users keep the minimal one.
        host::set_password_limits(host::minimal_password_limits());
        settle();
    }

    // The default logger is shared by the whole process, so a sink left in it would go on
    // collecting after this host is gone. The cast gives std::erase the pointer type the list
    // holds.
    void remove_sink()
    {
        auto &sinks = spdlog::default_logger()->sinks();
        std::erase(sinks, std::static_pointer_cast<spdlog::sinks::sink>(sink));
    }
};

TestHost::TestHost(TestHostOptions options) : impl_(std::make_unique<Impl>())
{
    // Checked before any shared state is touched, so a refused second host leaves the first one as
    // it was.
    if (g_exists) throw std::logic_error("test host: only one TestHost may exist at a time");
    Impl &im = *impl_;
    im.options = std::move(options);
    setenv("TZ", "UTC", 1);
    // Set ahead of initialise_data_folder, which is handed the sysop password. start() sets it
    // again because engine_start replaces it.
    host::set_password_limits(host::minimal_password_limits());
    // Makes the C library take up the TZ value set above.
    tzset();
    im.dir = make_temp_dir();
    im.sink = std::make_shared<CaptureSink>();
    spdlog::default_logger()->sinks().push_back(im.sink);
    try {
        std::filesystem::remove(im.dir);  // initialise_data_folder creates it
        im.sysop_password = host::initialise_data_folder(im.dir, im.sysop_password);
        host::set_data_dir(im.dir);
        const std::filesystem::path mcv = im.dir / "KARVEN1.MCV";
        if (std::filesystem::exists(mcv)) {
            // The file must be read and rewritten in full before the stream below opens, since
            // opening truncates it.
            const std::string text = host::rewrite_mcv(read_file(mcv), im.options.options, im.options.tagged_messages);
            std::ofstream(mcv, std::ios::binary | std::ios::trunc) << text;
        } else if (!im.options.options.empty()) {
            throw std::runtime_error("test host: options given but the data folder has no KARVEN1.MCV");
        }
        // Both clocks are in the test's hands before the engine starts, so it starts at
        // start_time.
        host::clock_set(im.options.start_time);
        host::use_manual_monotonic_clock(true);
        im.start();
    } catch (...) {
        // No destructor runs for a constructor that throws, so the state, the sink and the folder
        // are undone here. The error code keeps a failed removal from throwing in place of the
        // original exception.
        reset_host_state();
        im.remove_sink();
        std::error_code ec;
        std::filesystem::remove_all(im.dir, ec);
        throw;
    }
    g_exists = true;
}

TestHost::~TestHost()
{
    host::password_pool_wait_idle();
    // Must come before reset_host_state, which throws while the engine runs; leaving a destructor
    // by an exception would end the process.
    host::engine_stop();
    impl_->remove_sink();
    std::error_code ec;
    std::filesystem::remove_all(impl_->dir, ec);
    // The next test host in this process starts from what a new process
    // has, whatever this one's test changed.
    reset_host_state();
    g_exists = false;
}

const std::filesystem::path &TestHost::data_dir() const
{
    return impl_->dir;
}

sqlite3 *TestHost::database(const std::string &file) const
{
    // The host's own database has its own accessor; other names are looked up as record files.
    if (file == "host.db") return host::host_db();
    return host::dfa_database(file.c_str());
}

const std::string &TestHost::sysop_password() const
{
    return impl_->sysop_password;
}

// Stores the account, then, unless the test wants the screen pause, loads it back, changes the
// page length and stores it again. The recount comes last, once the account is in its final form.
void TestHost::add_user(const std::string &id, const TestAccount &account)
{
    host::NewAccount a;
    a.id = id;
    a.password = account.password;
    a.class_name = account.class_name;
    a.keys = account.keys;
    a.paid_credits = account.paid_credits;
    a.free_credits = account.free_credits;
    a.sex = account.sex;
    a.ansi = account.ansi;
    a.days_left = account.days_left;
    a.account_flags = account.account_flags;
    host::add_account(a);
    if (!account.screen_pause) {
        account_rec rec{};
        if (!host::load_account(id, rec)) throw std::runtime_error("test host: account " + id + " was not stored");
        rec.page_length = no_screen_pause;
        if (!host::store_account(rec)) throw std::runtime_error("test host: account " + id + " could not be rewritten");
    }
    host::recount_accounts();
}

void TestHost::add_class(const std::string &name, unsigned class_flags, const std::vector<std::string> &keys)
{
    host::add_class(name, class_flags, keys);
}

// Puts a user on line without typing through the logon dialogue. The account is loaded first, so
// an unknown id throws before a channel is taken.
int TestHost::logon(const std::string &id)
{
    account_rec account{};
    if (!host::load_account(id, account)) throw std::runtime_error("test host: no account " + id);
    const int chan = impl_->open_channel(true);
    // What the logon dialogue does once the password is accepted, without
    // the dialogue itself.
    host::session_logged_on(chan);
    // Drops what connecting sent, so the next take() begins with the output of complete_logon.
    impl_->transport(chan).received.clear();
    host::complete_logon(chan, account);
    settle();
    return chan;
}

int TestHost::connect(const std::string &address)
{
    const int chan = impl_->open_channel(true, address);
    settle();
    return chan;
}

// Hands the engine a finished line directly: no decoder, editing or echo is involved. keys() is
// the way in for single bytes.
void TestHost::type(int chan, const std::string &line)
{
    host::line_received(chan, line);
    settle();
}

// Sends bytes through a real decoder, which lives on between calls, so a partial line or escape
// sequence can be continued by the next call.
void TestHost::keys(int chan, const std::string &bytes)
{
    ScriptedTransport &t = impl_->transport(chan);
    if (!t.terminal) {
        // The default decoder speaks telnet, so a literal 0xFF in the test's bytes has to be
        // doubled.
        t.terminal = std::make_unique<host::terminal::TerminalDecoder>();
        t.terminal->set_raw_keys(t.raw_keys);
    }
    t.terminal->receive(bytes.data(), bytes.size());
    if (t.terminal->take_terminal_change()) {
        const host::terminal::TerminalInfo &info = t.terminal->terminal();
        host::set_terminal(chan, info.width, info.height, info.type);
    }
    std::string line;
    for (;;) {
        // Read before the input is handed on, because settle() may switch the mode. With "go\rx",
        // if the line "go" opens a form, the next round delivers "x" as a key.
        const bool raw = t.terminal->raw_keys();
        if (raw) {
            if (t.terminal->next_keys(line)) host::keys_received(chan, std::exchange(line, {}));
        } else {
            // The limit is out of reach because echo piles up in output() until the end of this
            // call.
            if (!t.terminal->next_line(line, SIZE_MAX)) break;
            host::line_received(chan, std::move(line));
            // A moved-from string has no guaranteed content, so it is emptied before next_line
            // gets it again.
            line.clear();
        }
        settle();
        if (raw) break;  // every key that waited went in one go
    }
    t.terminal->output().clear();  // echo and negotiation: the screen is not what is checked
}

// Runs the waiting work once and does not wait for the password pool, so a test can act while a
// password is still being checked.
void TestHost::type_now(int chan, const std::string &line)
{
    host::line_received(chan, line);
    host::run_pending();
}

std::string TestHost::take(int chan)
{
    ScriptedTransport &t = impl_->transport(chan);
    // For a held channel only what drain() or a close has already pulled is returned.
    if (!t.held) t.pull();
    std::string out = normalise(t.received);
    t.received.clear();
    return out;
}

// The caller's side drops the line. closed is set first, so nothing sent from then on is received;
// a second call only settles.
void TestHost::hangup(int chan)
{
    ScriptedTransport &t = impl_->transport(chan);
    if (!t.closed) {
        t.closed = true;
        host::connection_lost(chan);
    }
    settle();
}

bool TestHost::on_line(int chan) const
{
    return host::channel_in_use(chan);
}

void TestHost::hold(int chan, int bytes)
{
    ScriptedTransport &t = impl_->transport(chan);
    t.held = true;
    // A negative size counts as 0; cast directly, -1 would become the largest size_t.
    host::set_output_capacity(chan, static_cast<std::size_t>(bytes < 0 ? 0 : bytes));
}

// One read by a held client: takes all that is queued now, and the channel stays held.
void TestHost::drain(int chan)
{
    impl_->transport(chan).pull();
    settle();
}

void TestHost::release(int chan)
{
    ScriptedTransport &t = impl_->transport(chan);
    t.held = false;
    host::set_output_capacity(chan, static_cast<std::size_t>(impl_->settings.output_queue_bytes));
    // output_ready did nothing while the channel was held, so the backlog has to be fetched here.
    t.pull();
    settle();
}

std::size_t TestHost::queued(int chan) const
{
    return host::queued_output(chan);
}

int TestHost::client_connect(const std::string &address)
{
    auto wire = std::make_shared<ClientWire>();
    host::graphical::Wire w;
    // Each callback holds its own reference to the wire, so it stays valid as long as the
    // connection may call it.
    w.send = [wire](std::string f) { wire->frames.push_back(std::move(f)); };
    w.close = [wire] { wire->closed = true; };
    w.queued = [wire] { return wire->backlog; };
    w.peer = address + ":client";
    auto conn = std::make_shared<host::graphical::ClientConnection>(std::move(w));
    if (!conn->start()) throw std::runtime_error("test host: no free channel for a client");
    const int chan = conn->channel();
    impl_->clients[chan] = conn;
    impl_->wires[chan] = wire;
    settle();
    return chan;
}

// Connects, sends the logon frame and lets the first "logon" answer decide. The frames are left on
// the wire, so client_frames returns them too.
int TestHost::client_logon(const std::string &id, const std::string &password)
{
    const int chan = client_connect();
    client_send(chan, nlohmann::json{{"op", "logon"}, {"user", id}, {"password", password}}.dump());
    for (const std::string &f : impl_->wires[chan]->frames) {
        nlohmann::json j = nlohmann::json::parse(f, nullptr, false);
        if (j.value("type", "") == "logon") {
            if (!j.value("ok", false)) throw std::runtime_error("test host: client logon of " + id + " refused: " + f);
            return chan;
        }
    }
    throw std::runtime_error("test host: client logon of " + id + " got no answer");
}

void TestHost::client_send(int chan, const std::string &frame)
{
    auto it = impl_->clients.find(chan);
    if (it == impl_->clients.end())
        throw std::runtime_error("test host: channel " + std::to_string(chan) + " is no client");
    // The frame goes in exactly as given, so a test may send malformed text.
    it->second->frame(frame);
    settle();
}

// Sends one request and returns its answer, matched by id. Other frames stay on the wire in their
// order, for client_frames.
nlohmann::json TestHost::client_request(int chan, nlohmann::json request)
{
    if (!request.contains("id")) request["id"] = impl_->next_request_id++;
    // Kept as JSON, so an id the test chose may be a string as well as a number.
    const auto id = request["id"];
    client_send(chan, request.dump());
    auto &frames = impl_->wires[chan]->frames;
    nlohmann::json answer;
    int answers = 0;
    for (auto it = frames.begin(); it != frames.end();) {
        nlohmann::json j = nlohmann::json::parse(*it, nullptr, false);
        // value() throws on anything but an object, so other frames get an empty type and are
        // passed over.
        const std::string type = j.is_object() ? j.value("type", "") : "";
        if ((type == "reply" || type == "refused") && j["id"] == id) {
            answer = j;
            ++answers;
            it = frames.erase(it);
        } else {
            ++it;
        }
    }
    // The loop reads every frame rather than stopping at the first match, so a request answered
    // twice fails just like one not answered.
    if (answers != 1)
        throw std::runtime_error("test host: request " + request.dump() + " got " + std::to_string(answers) +
                                 " answers");
    return answer;
}

std::vector<nlohmann::json> TestHost::client_frames(int chan)
{
    std::vector<nlohmann::json> out;
    auto it = impl_->wires.find(chan);
    if (it == impl_->wires.end()) return out;
    // Text that does not parse becomes a discarded JSON value instead of an exception.
    for (const std::string &f : it->second->frames) out.push_back(nlohmann::json::parse(f, nullptr, false));
    it->second->frames.clear();
    return out;
}

// Ends the connection through ended(), where client_cut uses lost(). An unknown or already removed
// channel is ignored, and the wire stays readable.
void TestHost::client_hangup(int chan)
{
    auto it = impl_->clients.find(chan);
    if (it == impl_->clients.end()) return;
    it->second->ended();
    impl_->clients.erase(it);
    settle();
}

void TestHost::client_cut(int chan)
{
    auto it = impl_->clients.find(chan);
    if (it == impl_->clients.end()) return;
    it->second->lost();
    impl_->clients.erase(it);
    settle();
}

// Sets the figure the connection is told is still unsent. Frames reach the wire at once all the
// same.
void TestHost::client_backlog(int chan, std::size_t bytes)
{
    auto it = impl_->wires.find(chan);
    if (it != impl_->wires.end()) it->second->backlog = bytes;
}

void TestHost::run()
{
    settle();
}

void TestHost::set_clock(int year, int month, int day, int hour, int minute, int second)
{
    using namespace std::chrono;
    // sys_days counts in UTC, which agrees with local time because the constructor set TZ to UTC.
    const sys_days date = std::chrono::year{year} / month / day;
    const sys_seconds at = date + hours{hour} + minutes{minute} + seconds{second};
    host::clock_set(system_clock::to_time_t(at));
    // Nothing is settled here: work this causes waits for the next call that settles, such as
    // run().
    host::clock_was_set();
}

void TestHost::advance(std::chrono::seconds s)
{
    // Moves both clocks a second at a time and settles after each, so work falling due at
    // different seconds runs in order. advance(90s) settles 90 times.
    for (long i = 0; i < s.count(); ++i) {
        host::clock_advance(1);
        host::advance_monotonic_ms(1000);
        settle();
    }
}

void TestHost::midnight()
{
    // Runs the midnight work directly; this call does not set the clock.
    host::midnight();
    settle();
}

void TestHost::restart()
{
    host::password_pool_wait_idle();
    host::engine_stop();
    // Channel numbers may be given out again after the start, so the old transports must stop
    // pulling or they would take a new caller's output.
    for (auto &[chan, t] : impl_->transports) t->closed = true;
    impl_->start();
}

// Edits host.toml and restarts. Values are written as they stand, so a TOML string needs its own
// quotes. The four settings start() takes from the options are overridden there, whatever is
// written here.
void TestHost::configure(const std::map<std::string, std::string> &settings)
{
    const std::filesystem::path path = impl_->dir / "host.toml";
    std::istringstream in(read_file(path));
    std::string out, line;
    std::map<std::string, std::string> left = settings;
    while (std::getline(in, line)) {
        // The name ends at the first space or equals sign: "channels = 8" gives "channels". An
        // indented line gives an empty name.
        const std::string name = line.substr(0, line.find_first_of(" ="));
        auto it = left.find(name);
        if (it != left.end() && line.find('=') != std::string::npos) {
            line = name + " = " + it->second;
            // What remains in `left` after the loop is what the file lacked.
            left.erase(it);
        }
        out += line + "\n";
    }
    // Settings the file did not have go before its first table.
    std::string head;
    // In TOML a key after a table header belongs to that table, so appending these at the end
    // could put them in the wrong one.
    for (const auto &[name, value] : left) head += name + " = " + value + "\n";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << head << out;
    restart();
}

std::vector<AuditEntry> TestHost::audit() const
{
    std::vector<AuditEntry> out;
    for (const host::AuditRow &r : host::audit_read()) out.push_back({r.time, r.caption, r.detail});
    return out;
}

std::string TestHost::console() const
{
    // Leaves the text in place, so repeated calls return it all again; take_console empties it.
    return impl_->sink->text();
}

std::string TestHost::take_console()
{
    return impl_->sink->take();
}

}  // namespace karven::test
