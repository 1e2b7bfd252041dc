#include "server/graphical/client_connection.h"

#include <algorithm>

#include "module_api/services.h"
#include "server/common/common.h"
#include "server/common/loop_post.h"
#include "server/engine/refusal_log.h"
#include "server/text/printable.h"

namespace karven::host::clients {

using nlohmann::json;

namespace {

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
    for (;;) {
        const std::size_t nul = text.find('\0', start);
        const std::string_view run(text.data() + start, (nul == std::string::npos ? text.size() : nul) - start);
        std::string clean = printable_text(run, separator);
        if (record) clean.resize(run.size(), '\0');
        out += clean;
        if (nul == std::string::npos) break;
        out += '\0';
        start = nul + 1;
    }
    return out;
}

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

}  // namespace

ClientConnection::ClientConnection(Wire wire) : wire_(std::move(wire)) {}

ClientConnection::~ClientConnection()
{
    if (chan_ >= 0) attach_endpoint(chan_, nullptr);
}

bool ClientConnection::start()
{
    chan_ = attach_channel(shared_from_this());
    if (chan_ < 0) {
        log_refusal("client: all lines busy", wire_.address.empty() ? wire_.peer : wire_.address,
                    "client " + log_text(wire_.peer) + ": all lines busy");
        send_frame({{"type", "error"}, {"reason", "all lines busy"}});
        closed_ = true;
        wire_.close();
        return false;
    }
    attach_endpoint(chan_, this);
    send_frame({{"type", "hello"}, {"protocol", "karven.cs"}, {"version", 1}});
    tokens_ = engine_settings().lines_per_second;
    tokens_ms_ = monotonic_ms();
    return true;
}

void ClientConnection::send_frame(const json &frame)
{
    if (closed_) return;
    wire_.send(dump(frame));
}

std::size_t ClientConnection::frame_room() const
{
    const std::size_t capacity = static_cast<std::size_t>(engine_settings().output_queue_bytes);
    const std::size_t queued = wire_.queued ? wire_.queued() : 0;
    return queued >= capacity ? 0 : capacity - queued;
}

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
    if (++bad_frames_ >= bad_frame_limit) {
        gprintf("client %s: %d bad frames; connection closed\n", log_text(wire_.peer).c_str(), bad_frames_);
        if (chan_ >= 0) hang_up(chan_);
    }
}

void ClientConnection::frame(std::string_view text)
{
    if (closed_ || chan_ < 0) return;
    if (text.size() > frame_limit) {
        gprintf("client %s: frame of %zu bytes, at most %zu; connection closed\n", log_text(wire_.peer).c_str(),
                text.size(), frame_limit);
        error("frame too large");
        hang_up(chan_);
        return;
    }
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
    auto user = f.find("user"), password = f.find("password");
    if (user == f.end() || !user->is_string() || password == f.end() || !password->is_string()) {
        bad_frame("malformed logon: \"user\" and \"password\" texts are needed");
        return;
    }
    const bool take_over = f.value("take_over", false);
    logon_running_ = true;
    std::weak_ptr<ClientConnection> weak = weak_from_this();
    client_logon(chan_, user->get<std::string>(), password->get<std::string>(), take_over,
                         [weak](ClientLogon outcome) {
                             auto self = weak.lock();
                             if (!self || self->closed_) return;
                             self->logon_running_ = false;
                             json answer = {{"type", "logon"}, {"ok", outcome == ClientLogon::done}};
                             if (outcome == ClientLogon::done) {
                                 self->logged_on_ = true;
                             } else {
                                 answer["reason"] = logon_reason(outcome);
                             }
                             self->send_frame(answer);
                         });
}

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
    std::string text = take_output(chan_, static_cast<std::size_t>(-1));
    if (text.empty()) return;
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    stp4cs(buf.data());
    send_frame({{"type", "text"}, {"text", std::string(buf.data())}});
}

void ClientConnection::output_ready()
{
    // take_output may run the engine's pacing: not from inside its own call.
    std::weak_ptr<ClientConnection> weak = weak_from_this();
    post([weak] {
        if (auto self = weak.lock()) self->pump_text();
    });
}

void ClientConnection::close()
{
    if (closed_) return;
    pump_text();
    send_frame({{"type", "bye"}});
    closed_ = true;
    if (chan_ >= 0) attach_endpoint(chan_, nullptr);
    chan_ = -1;
    wire_.close();
}

void ClientConnection::lost()
{
    if (closed_) return;
    closed_ = true;
    const int chan = chan_;
    chan_ = -1;
    if (chan >= 0) {
        connection_lost(chan);
        attach_endpoint(chan, nullptr);
    }
}

void ClientConnection::abort()
{
    closed_ = true;
    if (chan_ >= 0) attach_endpoint(chan_, nullptr);
    chan_ = -1;
}

}  // namespace karven::host::clients
