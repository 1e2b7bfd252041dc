/*
 * Turns a client's JSON text frames into calls on an engine channel, and the channel's output into
 * frames. The connection must be owned by a shared_ptr before start() takes a channel; frame()
 * then leads through carried_frame() to logon, request or logoff, and everything outgoing passes
 * through wire_. When the socket is cut, a logged-on session swaps wire_ for one that stores
 * frames and waits in graphical_state(). A new connection presenting its token gives up its own
 * channel and lends the session its wire. Serial numbers tell which socket a session listens to,
 * and a tick ends sessions that waited too long.
 */
#include "server/graphical/client_connection.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <vector>

#include "module_api/services.h"
#include "server/common/common.h"
#include "server/common/loop_post.h"
#include "server/engine/refusal_log.h"
#include "server/graphical/graphical_state.h"
#include "server/text/printable.h"

namespace karven::host::graphical {

using nlohmann::json;

namespace {

// The empty text for done is not sent: the logon answer adds a reason only when the outcome is
// something else. The last return covers a value outside the enumerators.
const char *logon_reason(ClientLogon outcome)
{
    switch (outcome) {
    case ClientLogon::done:
        return "";
    case ClientLogon::refused:
        return "refused";
    case ClientLogon::suspended:
        return "suspended";
    case ClientLogon::on_line:
        return "on line";
    case ClientLogon::busy:
        return "busy";
    case ClientLogon::signup_not_here:
        return "no sign-up";
    case ClientLogon::class_limit:
        return "class limit";
    }
    return "refused";
}

// Text with invalid UTF-8 would make dump() throw by default; with the replace handler the bad
// bytes become U+FFFD and the frame still goes out. Indent -1 keeps it on one line.
std::string dump(const json &j)
{
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A client's text through the filter typed lines pass, so that nothing a
// client sends puts a control on another user's screen.  NUL and the field
// separator are the protocol's own and stay; in a record's text the fields
// stand at fixed places after NULs, so there each run up to a NUL keeps its
// length (padded with NULs) and the fields after it their places.
std::string client_text(const std::string &text, bool record)
{
    static constexpr char separator[] = {CS_FIELD_SEPARATOR, '\0'};
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    // Each pass filters one run and puts its NUL back, so the number of NULs does not change; an
    // empty run between two NULs stays empty.
    for (;;) {
        const std::size_t nul = text.find('\0', start);
        const std::string_view run(text.data() + start, (nul == std::string::npos ? text.size() : nul) - start);
        std::string clean = printable_text(run, separator);
        // A run of 10 bytes that the filter returns as 8 gets two NULs at its end, so the next
        // field still starts at byte 11 after its separator NUL.
        if (record) clean.resize(run.size(), '\0');
        out += clean;
        if (nul == std::string::npos) break;
        out += '\0';
        start = nul + 1;
    }
    return out;
}

// Texts in an array are taken as records and keep their field positions; a lone text or an
// object's value may shrink. Numbers and other values that are not text stay as they came.
void clean_payload(json &payload)
{
    if (payload.is_string()) {
        payload = client_text(payload.get_ref<const std::string &>(), false);
    } else if (payload.is_array()) {
        for (json &value : payload)
            if (value.is_string()) value = client_text(value.get_ref<const std::string &>(), true);
    } else if (payload.is_object()) {
        // Named fields: each text stands alone, nothing is placed after it.
        for (json &value : payload)
            if (value.is_string()) value = client_text(value.get_ref<const std::string &>(), false);
    }
}

// 30 seconds give 30000. At 0 or below resuming is off: no token is issued and a cut socket hangs
// up at once.
long grace_ms()
{
    return engine_settings().client_resume_seconds * 1000L;
}

// A token is 64 hex digits: the first 16 find its session, the whole is
// checked against the hash the session keeps, in constant time.
constexpr std::size_t token_chars = 64;
constexpr std::size_t handle_chars = 16;

// High half first, so the byte 0xa7 becomes "a7" and n bytes give 2n characters.
std::string hex_of(const unsigned char *bytes, std::size_t n)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// An unkeyed BLAKE2b hash of 32 bytes, the length crypto_verify_32 compares in session_of().
std::array<unsigned char, 32> token_hash(const std::string &token)
{
    std::array<unsigned char, 32> h{};
    crypto_generichash(h.data(), h.size(), reinterpret_cast<const unsigned char *>(token.data()), token.size(), nullptr,
                       0);
    return h;
}

}  // namespace

// The connections are only marked here, with no engine call made for them. With chan_ at -1 and
// the handle empty, their destructors touch neither a channel number nor a handle that may since
// belong to somebody else.
void ClientConnection::reset_resumable()
{
    GraphicalState &r = graphical_state();
    r.resume_handles.clear();
    // Their channels went with the engine: nothing is sent or hung up now.
    const auto waiting = std::move(r.waiting);
    // A moved-from container has no promised content, so it is emptied explicitly.
    r.waiting.clear();
    for (const auto &c : waiting) {
        c->closed_ = true;
        c->chan_ = -1;
        c->token_handle_.clear();
    }
    r.resume_tick_armed = false;
}

// A session suspended at 10000 ms with 30 seconds of grace is due at the first tick that reads
// 40000 or more. The armed flag is cleared first, or arm_tick() at the end would do nothing.
void ClientConnection::resume_tick()
{
    GraphicalState &r = graphical_state();
    r.resume_tick_armed = false;
    const long now = monotonic_ms();
    // Due sessions are collected first because end_suspension() erases from waiting, which would
    // upset a loop over it. The copies also keep each session alive until its hang-up is done.
    std::vector<std::shared_ptr<ClientConnection>> due;
    for (const auto &c : r.waiting)
        if (now - c->suspended_ms_ >= grace_ms()) due.push_back(c);
    for (const auto &c : due) {
        gprintf("client %s (channel %d): not back within %d seconds; the session ends\n",
                log_text(c->wire_.peer).c_str(), c->chan_, engine_settings().client_resume_seconds);
        c->end_suspension();
        c->hang_up_now();
    }
    if (!r.waiting.empty()) arm_tick();
}

// However many sessions wait, one tick serves them all: the flag keeps a second suspension from
// starting another chain of ticks.
void ClientConnection::arm_tick()
{
    GraphicalState &r = graphical_state();
    if (r.resume_tick_armed) return;
    r.resume_tick_armed = true;
    rtkick(1, resume_tick);
}

// Any earlier token stops working first. An empty result means no token: the caller leaves
// "resume" out of its answer, and with no handle set carried_loss() hangs up instead of waiting.
std::string ClientConnection::issue_token()
{
    forget_token();
    if (sodium_init() < 0) {
        gprintf("client %s: no random source for a resume token; the session cannot be resumed\n",
                log_text(wire_.peer).c_str());
        return "";
    }
    GraphicalState &r = graphical_state();
    std::string token;
    // 32 random bytes make the 64 digits. The draw is repeated if the first 16 are already a key,
    // since storing them would take over another session's entry.
    do {
        unsigned char bytes[token_chars / 2];
        randombytes_buf(bytes, sizeof bytes);
        token = hex_of(bytes, sizeof bytes);
        sodium_memzero(bytes, sizeof bytes);
    } while (r.resume_handles.count(token.substr(0, handle_chars)) != 0);
    token_handle_ = token.substr(0, handle_chars);
    token_hash_ = token_hash(token);
    // The table holds a weak pointer, so a token alone does not keep its session alive.
    r.resume_handles[token_handle_] = weak_from_this();
    return token;
}

// The empty handle marks "no token", so a second call, such as the destructor's after close(),
// does nothing.
void ClientConnection::forget_token()
{
    if (token_handle_.empty()) return;
    graphical_state().resume_handles.erase(token_handle_);
    token_handle_.clear();
    sodium_memzero(token_hash_.data(), token_hash_.size());
}

std::shared_ptr<ClientConnection> ClientConnection::session_of(const std::string &token)
{
    // The length is checked before the token is split or hashed. A wrong length, an unknown
    // handle, a session already gone and a wrong hash all give the same null.
    if (token.size() != token_chars) return nullptr;
    GraphicalState &r = graphical_state();
    auto it = r.resume_handles.find(token.substr(0, handle_chars));
    if (it == r.resume_handles.end()) return nullptr;
    std::shared_ptr<ClientConnection> s = it->second.lock();
    if (!s) return nullptr;
    const auto presented = token_hash(token);
    if (crypto_verify_32(presented.data(), s->token_hash_.data()) != 0) return nullptr;
    return s;
}

// serial_ is declared before carrier_ and so is set first; a new connection therefore starts out
// listening to its own socket.
ClientConnection::ClientConnection(Wire wire)
    : wire_(std::move(wire)), serial_(++graphical_state().connection_serials), carrier_(serial_)
{
}

// The client layer was given a plain pointer to this object, so it is withdrawn if the channel is
// still held.
ClientConnection::~ClientConnection()
{
    forget_token();
    if (chan_ >= 0) attach_endpoint(chan_, nullptr);
}

// Needs an owning shared_ptr, because shared_from_this() throws without one. The endpoint is
// attached before the hello goes out.
bool ClientConnection::start()
{
    chan_ = attach_channel(shared_from_this());
    if (chan_ < 0) {
        log_refusal("client: all lines busy", wire_.address.empty() ? wire_.peer : wire_.address,
                    "client " + log_text(wire_.peer) + ": all lines busy");
        // Sent before closed_ is set, because send_frame() drops everything after that.
        send_frame({{"type", "error"}, {"reason", "all lines busy"}});
        closed_ = true;
        wire_.close();
        return false;
    }
    attach_endpoint(chan_, this);
    send_frame({{"type", "hello"}, {"protocol", "karven.cs"}, {"version", 1}});
    // The allowance starts full: at 10 lines a second, the first 10 requests may come at once.
    tokens_ = engine_settings().lines_per_second;
    tokens_ms_ = monotonic_ms();
    return true;
}

// The wire behind this may be a socket or the store of a waiting session; callers need not know
// which.
void ClientConnection::send_frame(const json &frame)
{
    if (closed_) return;
    wire_.send(dump(frame));
}

std::size_t ClientConnection::frame_room() const
{
    const std::size_t capacity = static_cast<std::size_t>(engine_settings().output_queue_bytes);
    const std::size_t queued = wire_.queued ? wire_.queued() : 0;
    // The comparison keeps the unsigned subtraction from wrapping: with a capacity of 1000 and
    // 1200 bytes queued the room is 0, not a huge number.
    return queued >= capacity ? 0 : capacity - queued;
}

// With an id the answer is "refused" and names the request it belongs to; without one it is a
// general "error".
void ClientConnection::error(const std::string &reason, std::uint64_t id, bool has_id)
{
    json f = {{"type", has_id ? "refused" : "error"}, {"reason", reason}};
    if (has_id) f["id"] = id;
    send_frame(f);
}

void ClientConnection::bad_frame(const std::string &reason)
{
    gprintf("client %s: %s\n", log_text(wire_.peer).c_str(), reason.c_str());
    error(reason);
    // Good frames do not reset the count, and a resumed session keeps it. The eighth bad frame
    // hangs up.
    if (++bad_frames_ >= bad_frame_limit) {
        gprintf("client %s: %d bad frames; connection closed\n", log_text(wire_.peer).c_str(), bad_frames_);
        if (chan_ >= 0) hang_up(chan_);
    }
}

// The socket's owner keeps calling this object even after it resumed another session, so the frame
// is passed on with this socket's serial, which the session compares with its carrier_.
void ClientConnection::frame(std::string_view text)
{
    if (resumed_) {
        const auto session = resumed_;
        session->carried_frame(serial_, text);
        return;
    }
    carried_frame(serial_, text);
}

void ClientConnection::carried_frame(unsigned from, std::string_view text)
{
    // A socket whose session another has taken up says nothing more.
    if (closed_ || chan_ < 0 || from != carrier_) return;
    // Tested before parsing, so an oversized text costs no parse. 16384 bytes still pass; 16385
    // close the connection.
    if (text.size() > frame_limit) {
        gprintf("client %s: frame of %zu bytes, at most %zu; connection closed\n", log_text(wire_.peer).c_str(),
                text.size(), frame_limit);
        error("frame too large");
        hang_up(chan_);
        return;
    }
    // Exceptions are turned off: broken JSON comes back as a discarded value, which the next test
    // catches.
    json f = json::parse(text, nullptr, false);
    if (f.is_discarded() || !f.is_object()) {
        bad_frame("malformed frame: not a JSON object");
        return;
    }
    auto op = f.find("op");
    if (op == f.end() || !op->is_string()) {
        bad_frame("malformed frame: no \"op\"");
        return;
    }
    const std::string &name = op->get_ref<const std::string &>();
    if (name == "logon") {
        logon(f);
    } else if (name == "read" || name == "write") {
        request(f, name == "write");
    } else if (name == "logoff") {
        // Answered with an error but not counted as a bad frame, since the frame itself is well
        // formed.
        if (!logged_on_) {
            error("not logged on");
            return;
        }
        logoff(chan_);
    } else {
        bad_frame("unknown operation \"" + log_text(name) + "\"");
    }
}

void ClientConnection::binary_frame()
{
    bad_frame("binary frame: the protocol has text frames only");
}

void ClientConnection::logon(const json &f)
{
    if (logged_on_ || logon_running_) {
        error(logged_on_ ? "already logged on" : "a logon is running");
        return;
    }
    // A "resume" field decides alone; user and password beside it are not looked at.
    if (auto token = f.find("resume"); token != f.end()) {
        resume(*token);
        return;
    }
    auto user = f.find("user"), password = f.find("password");
    if (user == f.end() || !user->is_string() || password == f.end() || !password->is_string()) {
        bad_frame("malformed logon: \"user\" and \"password\" texts are needed");
        return;
    }
    const bool take_over = f.value("take_over", false);
    logon_running_ = true;
    // The outcome may come after this connection is gone, so the callback holds a weak pointer and
    // drops the answer if the connection has gone or closed.
    std::weak_ptr<ClientConnection> weak = weak_from_this();
    client_logon(chan_, user->get<std::string>(), password->get<std::string>(), take_over, [weak](ClientLogon outcome) {
        auto self = weak.lock();
        if (!self || self->closed_) return;
        self->logon_running_ = false;
        json answer = {{"type", "logon"}, {"ok", outcome == ClientLogon::done}};
        if (outcome == ClientLogon::done) {
            self->logged_on_ = true;
            if (grace_ms() > 0) {
                const std::string token = self->issue_token();
                if (!token.empty()) {
                    answer["resume"] = token;
                    answer["resume_seconds"] = engine_settings().client_resume_seconds;
                }
            }
        } else {
            answer["reason"] = logon_reason(outcome);
        }
        self->send_frame(answer);
    });
}

void ClientConnection::resume(const json &token)
{
    if (!token.is_string()) {
        bad_frame("malformed logon: \"resume\" must be the token text");
        return;
    }
    std::shared_ptr<ClientConnection> session = session_of(token.get_ref<const std::string &>());
    // The session must still be open and hold a channel. A token that fits no session gets a
    // refusal and is not counted as a bad frame, so the client can go on to log on with a
    // password.
    if (!session || session->closed_ || session->chan_ < 0 || session.get() == this) {
        gprintf("client %s: resume with a token of no session\n", log_text(wire_.peer).c_str());
        send_frame({{"type", "logon"}, {"ok", false}, {"reason", "no such session"}});
        return;
    }
    // This connection's own channel only said hello: it goes without a word,
    // and what comes on this socket from now on is the session's.
    const int mine = chan_;
    chan_ = -1;
    attach_endpoint(mine, nullptr);
    connection_lost(mine);
    // From here frame() and socket_gone() pass this socket's events to the session. adopt() then
    // copies this connection's wire and serial.
    resumed_ = session;
    session->adopt(*this);
}

// Runs on the session being resumed; from is the new connection. A session that was waiting leaves
// the waiting set, while one still on a live socket closes that socket first.
void ClientConnection::adopt(ClientConnection &from)
{
    const auto keep = shared_from_this();
    if (suspended_) {
        suspended_ = false;
        graphical_state().waiting.erase(keep);
    } else {
        // The client saw its socket die before the host did: that socket
        // is let go.
        wire_.close();
    }
    wire_ = from.wire_;
    // If the session moves from socket 7 to socket 9, a late frame or loss reported with serial 7
    // no longer matches and is ignored.
    carrier_ = from.serial_;
    gprintf("client %s resumes its session on channel %d (%zu frames held, %u dropped)\n", log_text(wire_.peer).c_str(),
            chan_, held_.size(), dropped_);
    json answer = {{"type", "logon"}, {"ok", true}, {"resumed", true}};
    const std::string next = issue_token();  // a token serves once
    if (!next.empty()) {
        answer["resume"] = next;
        answer["resume_seconds"] = engine_settings().client_resume_seconds;
    }
    if (dropped_ > 0) answer["dropped"] = dropped_;
    // The answer goes ahead of the held frames, so the client knows it has resumed, and how many
    // frames were dropped, before the old output arrives.
    send_frame(answer);
    // These are already finished frame texts, so they go straight to the wire without passing
    // through send_frame() again.
    for (std::string &held : held_) wire_.send(std::move(held));
    held_.clear();
    held_bytes_ = 0;
    dropped_ = 0;
    channel_activity(chan_);
}

// The channel stays taken and closed_ stays false, so the engine goes on sending as before; only
// the wire underneath changes.
void ClientConnection::suspend()
{
    suspended_ = true;
    suspended_ms_ = monotonic_ms();
    held_.clear();
    held_bytes_ = 0;
    dropped_ = 0;
    std::weak_ptr<ClientConnection> weak = weak_from_this();
    Wire holding;
    holding.peer = wire_.peer;
    holding.address = wire_.address;
    // This function is stored in the session's own wire_, so a shared pointer here would make the
    // session own itself and never be freed.
    holding.send = [weak](std::string frame) {
        if (auto s = weak.lock()) s->hold(std::move(frame));
    };
    // Reached when the session is closed while it waits: close() ends with wire_.close(), which
    // here takes it out of the waiting set.
    holding.close = [weak] {
        if (auto s = weak.lock()) s->end_suspension();
    };
    // Everything is offered to hold(), which counts what finds no room, so
    // that the client hears how much it missed.
    holding.queued = [] { return std::size_t{0}; };
    wire_ = std::move(holding);
    // The set holds a shared pointer, which keeps the session alive once the owner of the dead
    // socket lets go of it.
    graphical_state().waiting.insert(shared_from_this());
    gprintf("client %s (channel %d): connection lost; the session waits %d seconds for it\n",
            log_text(wire_.peer).c_str(), chan_, engine_settings().client_resume_seconds);
    arm_tick();
}

void ClientConnection::hold(std::string frame)
{
    // Once one frame found no room nothing later is held either: what the
    // client gets back has no holes, only an end.
    const std::size_t room = static_cast<std::size_t>(engine_settings().output_queue_bytes);
    // With room for 1000 bytes and 900 held, a frame of 200 is dropped. One of 50 after it would
    // fit but is dropped too, and the count becomes 2.
    if (dropped_ > 0 || held_bytes_ + frame.size() > room) {
        ++dropped_;
        return;
    }
    held_bytes_ += frame.size();
    held_.push_back(std::move(frame));
}

void ClientConnection::end_suspension()
{
    // The waiting set may hold the last reference; without this copy the erase could destroy the
    // object in the middle of the method.
    const auto keep = shared_from_this();
    suspended_ = false;
    graphical_state().waiting.erase(keep);
    forget_token();
    held_.clear();
    held_bytes_ = 0;
}

// An allowance that refills with time. At 10 a second, 0.5 left and 200 ms passed give 2.5, and
// this request leaves 1.5. It never exceeds one second's worth, and a rate of 0 or less means no
// limit.
bool ClientConnection::take_token()
{
    const int per_second = engine_settings().lines_per_second;
    if (per_second <= 0) return true;
    const long now = monotonic_ms();
    tokens_ = std::min<double>(per_second, tokens_ + (now - tokens_ms_) * per_second / 1000.0);
    tokens_ms_ = now;
    if (tokens_ < 1) return false;
    tokens_ -= 1;
    return true;
}

void ClientConnection::request(const json &f, bool write)
{
    std::uint64_t id = 0;
    auto idp = f.find("id");
    // The id is read first so that later refusals can name it. Negative numbers, fractions and
    // texts fail here and count as a bad frame.
    if (idp == f.end() || !idp->is_number_unsigned()) {
        bad_frame("malformed request: \"id\" must be a number of 0 or more");
        return;
    }
    id = idp->get<std::uint64_t>();
    if (!logged_on_) {
        gprintf("client %s: request before logon refused\n", log_text(wire_.peer).c_str());
        error("not logged on", id, true);
        return;
    }
    channel_activity(chan_);
    if (!take_token()) {
        // Only the first refusal of a row is logged, so a flood does not fill the log. One
        // accepted request starts the count again; the 200th refusal in a row hangs up.
        if (refused_in_a_row_++ == 0)
            gprintf("client %s (channel %d): more than %d requests a second; refused\n", log_text(wire_.peer).c_str(),
                    chan_, engine_settings().lines_per_second);
        error("too many requests", id, true);
        if (refused_in_a_row_ >= flood_close_after) {
            gprintf("client %s (channel %d): request flood; connection closed\n", log_text(wire_.peer).c_str(), chan_);
            hang_up(chan_);
        }
        return;
    }
    refused_in_a_row_ = 0;
    Request r;
    r.write = write;
    r.id = id;
    // A missing or null field leaves the text empty and is accepted; any other type that is not
    // text fails the request.
    auto text = [&](const char *key, std::string &out) {
        auto it = f.find(key);
        if (it == f.end() || it->is_null()) return true;
        if (!it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    if (!text("agent", r.agent) || !text("name", r.name) || !text("target", r.target) || !text("args", r.args) ||
        r.name.empty()) {
        bad_frame("malformed request: \"name\" and the other texts must be texts");
        // bad_frame() has already sent a general error and counted the frame; this second answer
        // tells the client which request failed.
        error("malformed request", id, true);
        return;
    }
    for (std::string *t : {&r.agent, &r.name, &r.target, &r.args}) *t = client_text(*t, false);
    if (r.agent.empty()) r.agent = "KARVEN";
    auto first = f.find("first");
    if (first != f.end()) {
        if (!first->is_number_integer()) {
            error("malformed request: \"first\" must be an integer", id, true);
            return;
        }
        // Values beyond the range of int are brought to its edge: 9000000000 becomes 2147483647.
        // The lower bound is -2147483647, so the smallest int is not passed on.
        r.first = static_cast<int>(std::clamp<long long>(first->get<long long>(), -2147483647LL, 2147483647LL));
    }
    if (auto payload = f.find("payload"); payload != f.end()) {
        r.payload = *payload;
        clean_payload(r.payload);
    }
    serve_request(chan_, std::move(r));
}

// Text the host put in the channel's queue (a notice injected while the
// client was busy, a goodbye): it reaches the client as text frames.
void ClientConnection::pump_text()
{
    if (chan_ < 0 || closed_) return;
    // The largest size_t sets no limit, so the queue is taken in one go.
    std::string text = take_output(chan_, static_cast<std::size_t>(-1));
    if (text.empty()) return;
    // stp4cs() works in place on a NUL-terminated buffer, hence the writable copy with a NUL
    // added.
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    stp4cs(buf.data());
    send_frame({{"type", "text"}, {"text", std::string(buf.data())}});
}

void ClientConnection::output_ready()
{
    // take_output may run the engine's pacing: not from inside its own call.
    std::weak_ptr<ClientConnection> weak = weak_from_this();
    // By the time this runs the connection may be destroyed or closed; the weak pointer covers the
    // first case and the test at the top of pump_text() the second.
    post([weak] {
        if (auto self = weak.lock()) self->pump_text();
    });
}

// The order matters: remaining text, then "bye", and only then closed_, which silences
// send_frame(). The wire is closed last. A second call returns at once.
void ClientConnection::close()
{
    if (closed_) return;
    pump_text();
    send_frame({{"type", "bye"}});
    closed_ = true;
    if (chan_ >= 0) attach_endpoint(chan_, nullptr);
    chan_ = -1;
    forget_token();
    wire_.close();
}

void ClientConnection::lost()
{
    socket_gone(false);
}

void ClientConnection::ended()
{
    socket_gone(true);
}

// A connection that resumed another's session reports the loss to that session, with its own
// serial.
void ClientConnection::socket_gone(bool goodbye)
{
    const std::shared_ptr<ClientConnection> session = resumed_ ? resumed_ : shared_from_this();
    session->carried_loss(serial_, goodbye);
}

void ClientConnection::carried_loss(unsigned from, bool goodbye)
{
    // Ignored if the session is closed, already waiting, or has moved to another socket.
    if (closed_ || suspended_ || from != carrier_) return;
    // Waiting needs all of these: no goodbye, a completed logon, a channel, a token to come back
    // with and a grace period above 0. Otherwise the channel is hung up now.
    if (!goodbye && logged_on_ && chan_ >= 0 && !token_handle_.empty() && grace_ms() > 0) {
        suspend();
        return;
    }
    hang_up_now();
}

void ClientConnection::hang_up_now()
{
    if (closed_) return;
    // closed_ and chan_ are set before the engine is told, so a call back into this object during
    // the disconnect handling finds it closed. The endpoint stays attached until connection_lost()
    // returns.
    closed_ = true;
    forget_token();
    const int chan = chan_;
    chan_ = -1;
    if (chan >= 0) {
        connection_lost(chan);
        attach_endpoint(chan, nullptr);
    }
}

// Sends no "bye" and does not call connection_lost(). A socket that carries a resumed session
// stops that session first, then itself.
void ClientConnection::abort()
{
    if (resumed_) resumed_->abort();
    closed_ = true;
    if (chan_ >= 0) attach_endpoint(chan_, nullptr);
    chan_ = -1;
}

}  // namespace karven::host::graphical
