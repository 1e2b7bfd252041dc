#include "server/transports/web_server.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <ifaddrs.h>
#include <netinet/in.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "module_api/services.h"
#include "server/graphical/client_connection.h"
#include "server/common/common.h"
#include "server/common/embedded_data.h"
#include "server/common/host_messages.h"
#include "server/engine/engine.h"
#include "server/engine/refusal_log.h"
#include "server/transports/address.h"
#include "server/transports/asio_loop.h"
#include "server/transports/tls_certificate.h"
#include "server/transports/web_stream.h"
#include "server/terminal/terminal_session.h"
#include "server/text/text.h"

namespace karven::host::transports {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

// A caller has this long from connecting to send its first request whole,
// and this long after an answer to send the next: idle or dribbling
// sockets do not hold descriptors.
constexpr auto first_request_time = std::chrono::seconds(10);
constexpr auto keep_alive_time = std::chrono::seconds(5);
// On a TLS endpoint the handshake has as long again, before the first
// request's time starts.
constexpr auto handshake_time = std::chrono::seconds(10);
// The request line with the headers, and a body: larger ones are answered
// 414, 431 or 413.
constexpr std::size_t header_limit = 8 * 1024;
constexpr std::size_t body_limit = 8 * 1024;
// After an answer that closes, what the caller still sends is read and
// dropped for a while: a close with unread bytes would reset the
// connection and could destroy the answer before the caller reads it.
constexpr auto linger_time = std::chrono::seconds(2);
constexpr std::size_t linger_bytes = 1024 * 1024;
// The WebSocket close handshake: after the server's close frame (its own,
// or one for a protocol error) the client has this long to answer, then the
// socket is closed and the session ends.
constexpr auto close_handshake_time = std::chrono::seconds(3);
constexpr auto close_watch_step = std::chrono::seconds(1);
// The largest frame a client may send; the cs protocol's own limit is the
// same, so an oversized frame is refused by the socket before it is read.
constexpr std::size_t frame_limit = graphical::ClientConnection::frame_limit;
// Output pulled from the engine while less than this waits to be written.
constexpr std::size_t out_high = 32 * 1024;
constexpr std::size_t output_pull = 16 * 1024;
constexpr char busy_answer[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n"
                               "Retry-After: 10\r\nConnection: close\r\n\r\nbusy\n";
constexpr char term_protocol[] = "karven.term";
constexpr char cs_protocol[] = "karven.cs";

const char *content_type(const std::string &name)
{
    auto ends = [&](const char *e) { return name.ends_with(e); };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".json")) return "application/json";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".png")) return "image/png";
    return "application/octet-stream";
}

const EmbeddedFile *web_file(std::string target)
{
    auto q = target.find_first_of("?#");
    if (q != std::string::npos) target.erase(q);
    if (target == "/") target = "/index.html";
    // Names are matched whole against the embedded table ("gui/main.js"),
    // so no path is ever opened and "/../x" or "//x" finds nothing.
    if (target.size() < 2 || target[0] != '/') return nullptr;
    const std::string name = target.substr(1);
    for (const EmbeddedFile *f = embedded_web_files; f->name; ++f)
        if (name == f->name) return f;
    return nullptr;
}

// The subprotocol the client asked for that we speak, "" for none.
std::string chosen_protocol(const std::string &offered)
{
    std::size_t start = 0;
    while (start <= offered.size()) {
        std::size_t comma = offered.find(',', start);
        std::string item = offered.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        auto b = item.find_first_not_of(" \t"), e = item.find_last_not_of(" \t");
        if (b != std::string::npos) item = item.substr(b, e - b + 1);
        if (item == term_protocol || item == cs_protocol) return item;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return {};
}

}  // namespace

std::vector<std::string> web_own_origins(const std::string &configured, const tcp::endpoint &bound)
{
    std::vector<std::string> hosts;
    auto add_host = [&](std::string h) {
        if (h.empty()) return;
        for (const std::string &k : hosts)
            if (sameas(k.c_str(), h.c_str())) return;
        hosts.push_back(std::move(h));
    };
    auto address_host = [](const asio::ip::address &a) {
        return a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
    };
    auto add_loopback = [&] {
        add_host("localhost");
        add_host("127.0.0.1");
        add_host("[::1]");
    };
    const auto colon = configured.rfind(':');
    const std::string host = colon == std::string::npos ? configured : configured.substr(0, colon);
    const asio::ip::address addr = bound.address();
    if (addr.is_unspecified()) {
        // Every address of the machine is the endpoint's own; a name is
        // not, unless the sysop lists it.
        add_loopback();
        ifaddrs *list = nullptr;
        if (getifaddrs(&list) == 0) {
            for (ifaddrs *i = list; i; i = i->ifa_next) {
                if (!i->ifa_addr) continue;
                if (i->ifa_addr->sa_family == AF_INET) {
                    const auto *in = reinterpret_cast<const sockaddr_in *>(i->ifa_addr);
                    add_host(address_host(asio::ip::make_address_v4(ntohl(in->sin_addr.s_addr))));
                } else if (i->ifa_addr->sa_family == AF_INET6) {
                    const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(i->ifa_addr);
                    asio::ip::address_v6::bytes_type bytes;
                    std::memcpy(bytes.data(), in6->sin6_addr.s6_addr, bytes.size());
                    const asio::ip::address_v6 v6(bytes);
                    if (!v6.is_link_local()) add_host(address_host(v6));
                }
            }
            freeifaddrs(list);
        }
    } else {
        add_host(host);
        add_host(address_host(addr));
        if (addr.is_loopback() || sameas(host.c_str(), "localhost")) add_loopback();
    }
    const std::string port = std::to_string(bound.port());
    std::vector<std::string> origins;
    for (const std::string &h : hosts) {
        origins.push_back("http://" + h + ":" + port);
        origins.push_back("https://" + h + ":" + port);
        // A browser leaves the scheme's own port out of the origin.
        if (bound.port() == 80) origins.push_back("http://" + h);
        if (bound.port() == 443) origins.push_back("https://" + h);
    }
    return origins;
}

bool web_origin_allowed(const std::string &origin, const std::vector<std::string> &own,
                        const std::vector<std::string> &allowed)
{
    if (origin.empty()) return true;
    for (const std::string &o : own)
        if (sameas(o.c_str(), origin.c_str())) return true;
    for (const std::string &a : allowed)
        if (a == "*" || sameas(a.c_str(), origin.c_str())) return true;
    return false;
}

// ---- a WebSocket after the upgrade --------------------------------------------------

namespace {
// What a dropped network gives, as against a close, a protocol fault or a
// limit of ours.
bool network_cut(const error_code &ec)
{
    return ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
           ec == asio::error::connection_aborted || ec == asio::error::timed_out || ec == asio::error::network_down ||
           ec == asio::error::network_reset || ec == asio::error::network_unreachable ||
           ec == asio::error::host_unreachable || ec == beast::error::timeout;
}
}  // namespace

class Socket : public std::enable_shared_from_this<Socket> {
public:
    using Stream = websocket::stream<WebStream>;

    // `peer` is the caller's "address:port", `address` his address alone.
    Socket(Stream ws, EngineLoop &loop, std::string peer, std::string address)
        : ws_(std::move(ws)), loop_(loop), peer_(std::move(peer)), address_(std::move(address)), watch_(loop.io())
    {
    }
    virtual ~Socket() = default;

    virtual void begin() = 0;
    virtual void on_frame(std::string data, bool binary) = 0;
    virtual void on_lost() = 0;
    virtual void on_written() {}
    virtual void abort() = 0;
    // False while what came is not taken yet: the next frame waits unread.
    virtual bool wants_frames() const { return true; }

    void read_more()
    {
        if (dead_ || reading_) return;
        reading_ = true;
        auto self = shared_from_this();
        ws_.async_read(buf_, [self](const error_code &ec, std::size_t) {
            self->guarded([&] {
                self->reading_ = false;
                if (ec) {
                    if (ec == websocket::error::message_too_big)
                        gprintf("web %s: frame larger than %zu bytes; connection closed\n",
                                log_text(self->peer_).c_str(), frame_limit);
                    self->cut_ = network_cut(ec);
                    self->kill();
                    self->on_lost();
                    return;
                }
                std::string data = beast::buffers_to_string(self->buf_.data());
                self->buf_.consume(self->buf_.size());
                const bool binary = self->ws_.got_binary();
                self->on_frame(std::move(data), binary);
                if (self->wants_frames()) self->read_more();
            });
        });
    }

    void send(std::string data, bool binary)
    {
        if (dead_ || closing_) return;
        queued_ += data.size();
        out_.push_back({std::move(data), binary});
        write_next();
    }

    // After what is queued is written.
    void close_after_flush()
    {
        if (dead_ || closing_) return;
        closing_ = true;
        if (!writing_) do_close();
    }

    // Answers the upgrade request, then begin().  `owner` lives as long as this.
    void accept_and_begin(std::shared_ptr<void> owner, std::shared_ptr<http::request<http::string_body>> req)
    {
        owner_ = std::move(owner);
        auto self = shared_from_this();
        ws_.async_accept(*req, [self, req](const error_code &ec) {
            self->guarded([&] {
                if (ec) {
                    self->dead_ = true;
                    return;
                }
                self->watch_close();
                self->begin();
            });
        });
    }

    std::size_t queued() const { return queued_; }
    bool dead() const { return dead_; }
    // The connection was lost to the network (reset, end of stream with no
    // close frame, time-out), not closed by either side nor ended for a
    // fault of the client's.
    bool cut() const { return cut_; }

    void kill()
    {
        dead_ = true;
        watch_.cancel();
        error_code ec;
        beast::get_lowest_layer(ws_).socket().close(ec);
    }

protected:
    template <class Fn>
    void guarded(Fn &&fn)
    {
        loop_.guarded(fn, [this](const char *what) {
            gprintf("web %s: %s; connection closed\n", log_text(peer_).c_str(), what);
            if (!dead_) {
                kill();
                on_lost();
            }
        });
    }

    Stream ws_;
    EngineLoop &loop_;
    std::string peer_, address_;

private:
    void write_next()
    {
        if (writing_ || dead_ || out_.empty()) return;
        writing_ = true;
        ws_.binary(out_.front().second);
        auto self = shared_from_this();
        ws_.async_write(asio::buffer(out_.front().first), [self](const error_code &ec, std::size_t) {
            self->guarded([&] {
                self->writing_ = false;
                self->queued_ -= self->out_.front().first.size();
                self->out_.pop_front();
                if (ec) {
                    if (!self->dead_) {
                        self->dead_ = true;
                        self->cut_ = network_cut(ec);
                        self->on_lost();
                    }
                    return;
                }
                if (!self->out_.empty()) {
                    self->write_next();
                } else if (self->closing_) {
                    self->do_close();
                    return;
                }
                self->on_written();
            });
        });
    }

    // Once a close frame is out (ours, or the one the stream sends on a
    // protocol error while it waits for the client to close its side), the
    // client has close_handshake_time to close; a client that keeps the
    // TCP connection open regardless is cut off and its session ends.
    void watch_close()
    {
        std::weak_ptr<Socket> weak = shared_from_this();
        watch_.expires_after(close_watch_step);
        watch_.async_wait([weak](const error_code &ec) {
            auto self = weak.lock();
            if (ec || !self || self->dead_) return;
            self->guarded([&] {
                if (self->ws_.is_open()) {
                    self->closing_since_ = {};
                } else if (self->closing_since_ == std::chrono::steady_clock::time_point{}) {
                    self->closing_since_ = std::chrono::steady_clock::now();
                } else if (std::chrono::steady_clock::now() - self->closing_since_ >= close_handshake_time) {
                    gprintf("web %s: no close from the client after the server's close frame; connection closed\n",
                            log_text(self->peer_).c_str());
                    self->kill();
                    self->on_lost();
                    return;
                }
                self->watch_close();
            });
        });
    }

    void do_close()
    {
        auto self = shared_from_this();
        ws_.async_close(websocket::close_code::normal, [self](const error_code &) {
            self->dead_ = true;
            error_code ec;
            beast::get_lowest_layer(self->ws_).socket().close(ec);
        });
    }

    beast::flat_buffer buf_;
    std::deque<std::pair<std::string, bool>> out_;
    std::size_t queued_ = 0;
    bool reading_ = false, writing_ = false, closing_ = false, dead_ = false, cut_ = false;
    std::shared_ptr<void> owner_;
    asio::steady_timer watch_;
    std::chrono::steady_clock::time_point closing_since_{};
};

// karven.term: the terminal bytes through the same terminal session as
// telnet, without the telnet protocol.
class TermSocket final : public Socket, public Transport {
public:
    using Socket::Socket;

    void begin() override
    {
        auto self = std::static_pointer_cast<TermSocket>(shared_from_this());
        if (session_.attach(std::shared_ptr<Transport>(self, static_cast<Transport *>(this))) < 0) {
            log_refusal("web: all lines busy", address_, "web " + log_text(peer_) + ": all lines busy");
            flush();
            close_after_flush();
            return;
        }
        read_more();
        flush();
    }

    void on_frame(std::string data, bool binary) override
    {
        if (session_.chan() < 0) return;
        if (!binary) {
            size_message(data);
            return;
        }
        session_.receive(data.data(), data.size());
        take_input();
    }
    bool wants_frames() const override { return session_.may_read(); }

    void on_lost() override
    {
        const int chan = session_.detach();
        if (chan >= 0 && !closed_) connection_lost(chan);
    }

    void on_written() override
    {
        pump();
        if (session_.input_waiting() && !input_scheduled_) take_input();
    }
    void abort() override
    {
        session_.detach();
        kill();
    }

    // Transport
    void output_ready() override
    {
        // The engine tells its transports once the round's output is
        // queued, outside its own calls: the output is taken at once.
        guarded([&] { pump(); });
    }
    NoticeSink *notice_sink() override { return &session_; }
    void set_echo(EchoMode mode, char mask, int max_len) override { session_.set_echo(mode, mask, max_len); }
    void set_raw_keys(bool on) override
    {
        session_.set_raw_keys(on);
        // Taken on the next turn, not inside the engine that switched.
        if (session_.input_waiting()) schedule_input();
    }
    void discard_partial_input() override
    {
        session_.discard_partial_input();
        flush();
    }
    void close() override
    {
        if (closed_) return;
        closed_ = true;
        session_.pull_all();
        session_.detach();
        flush();
        close_after_flush();
    }
    std::string peer() const override { return peer_; }

private:
    // {"type":"size","cols":C,"rows":R}; anything else in a text frame is refused.
    void size_message(const std::string &data)
    {
        nlohmann::json j = nlohmann::json::parse(data, nullptr, false);
        if (j.is_object() && j.value("type", "") == "size" && j["cols"].is_number_integer() &&
            j["rows"].is_number_integer()) {
            const int cols = j["cols"].get<int>(), rows = j["rows"].get<int>();
            if (cols > 0 && rows > 0) {
                session_.report_terminal(cols, rows, "web");
                return;
            }
        }
        gprintf("web %s: text frame that is no size message ignored\n", log_text(peer_).c_str());
    }

    void schedule_input()
    {
        if (input_scheduled_) return;
        input_scheduled_ = true;
        auto self = shared_from_this();
        asio::post(loop_.io(), [self, this] {
            guarded([&] {
                input_scheduled_ = false;
                take_input();
            });
        });
    }

    void take_input()
    {
        if (session_.chan() < 0 || dead()) return;
        const terminal::TerminalSession::Next next = session_.take_input();
        flush();
        if (session_.chan() < 0 || dead()) return;
        if (next == terminal::TerminalSession::Next::next_turn)
            schedule_input();
        else if (next == terminal::TerminalSession::Next::read && session_.may_read())
            read_more();  // after_write: on_written takes input again
    }

    void pump()
    {
        if (session_.chan() < 0 || dead()) return;
        if (queued() < out_high) session_.pull_output();
        flush();
    }

    void flush()
    {
        std::string &out = session_.output();
        if (out.empty()) return;
        std::string bytes;
        bytes.swap(out);
        send(std::move(bytes), true);
    }

    terminal::TerminalSession session_{false, output_pull};
    bool input_scheduled_ = false;
    bool closed_ = false;
};

// karven.cs: frames handed to the client layer's connection.
class CsSocket final : public Socket {
public:
    using Socket::Socket;

    void begin() override
    {
        std::weak_ptr<Socket> weak = shared_from_this();
        graphical::Wire wire;
        wire.send = [weak](std::string frame) {
            if (auto s = weak.lock()) s->send(std::move(frame), false);
        };
        wire.close = [weak] {
            if (auto s = weak.lock()) s->close_after_flush();
        };
        wire.queued = [weak]() -> std::size_t {
            auto s = weak.lock();
            return s ? s->queued() : 0;
        };
        wire.peer = peer_;
        wire.address = address_;
        conn_ = std::make_shared<graphical::ClientConnection>(std::move(wire));
        if (conn_->start()) read_more();
    }

    void on_frame(std::string data, bool binary) override
    {
        if (binary)
            conn_->binary_frame();
        else
            conn_->frame(data);
    }
    void on_lost() override
    {
        if (cut())
            conn_->lost();
        else
            conn_->ended();
    }
    void abort() override
    {
        if (conn_) conn_->abort();
        kill();
    }

private:
    std::shared_ptr<graphical::ClientConnection> conn_;
};

// ---- HTTP before the upgrade ----------------------------------------------------------

// What the endpoint's connections share with it; each holds it, so it
// outlives the server as long as they do.
struct WebEndpoint {
    std::vector<std::string> own_origins, allowed_origins;
    int max_connections = 0, max_per_address = 0;
    int open = 0;
    std::unordered_map<std::string, int> per_address;
    TrustedProxies trusted;
    std::unique_ptr<TlsCertificate> tls;  // https and wss only, when set

    int open_from(const std::string &address) const
    {
        const auto it = per_address.find(address);
        return it == per_address.end() ? 0 : it->second;
    }
    // Whether one more connection from `address` stays within the limits
    // (`counted`: one already open, moving to `address`); logs the refusal
    // when not.  A trusted proxy carries many callers: the ceiling alone
    // holds it.
    bool admits(const std::string &address, bool proxy, bool counted = false) const
    {
        if (!counted && open >= max_connections) {
            log_refusal("web: connections", address,
                        "web: connection from " + log_text(address) + " refused: " +
                            std::to_string(max_connections) + " connections are open");
            return false;
        }
        if (!proxy && open_from(address) >= max_per_address) {
            log_refusal("web: connections", address,
                        "web: connection from " + log_text(address) + " refused: " +
                            std::to_string(max_per_address) + " connections from it are open");
            return false;
        }
        return true;
    }
};

// One connection's place in the endpoint's counts, given back when it ends.
class Admission {
public:
    Admission(std::shared_ptr<WebEndpoint> endpoint, std::string address)
        : endpoint_(std::move(endpoint)), address_(std::move(address))
    {
        ++endpoint_->open;
        ++endpoint_->per_address[address_];
    }
    ~Admission()
    {
        --endpoint_->open;
        leave();
    }
    Admission(const Admission &) = delete;
    Admission &operator=(const Admission &) = delete;
    WebEndpoint &endpoint() const { return *endpoint_; }
    const std::string &address() const { return address_; }
    // The connection is counted as one from `address` from now on.
    void move_to(const std::string &address)
    {
        if (address == address_) return;
        leave();
        address_ = address;
        ++endpoint_->per_address[address_];
    }

private:
    void leave()
    {
        auto it = endpoint_->per_address.find(address_);
        if (--it->second == 0) endpoint_->per_address.erase(it);
    }

    std::shared_ptr<WebEndpoint> endpoint_;
    std::string address_;
};

class WebConnection : public std::enable_shared_from_this<WebConnection> {
public:
    WebConnection(tcp::socket socket, EngineLoop &loop, std::shared_ptr<WebEndpoint> endpoint, std::string address)
        : stream_(std::move(socket)), loop_(loop), admission_(std::move(endpoint), std::move(address))
    {
        error_code ec;
        socket_peer_ = stream_.socket().remote_endpoint(ec);
        peer_ = ec ? std::string("unknown") : endpoint_text(socket_peer_);
    }

    void start()
    {
        TlsCertificate *tls = admission_.endpoint().tls.get();
        if (!tls) {
            read_request(first_request_time);
            return;
        }
        stream_.expires_after(handshake_time);
        auto self = shared_from_this();
        stream_.async_start_tls(tls->current(), [self](WebStream::Start start, const error_code &ec) {
            switch (start) {
            case WebStream::Start::tls:
                self->read_request(first_request_time);
                break;
            case WebStream::Start::plain_http:
                gprintf("web %s: plain http on the https endpoint refused\n", log_text(self->peer_).c_str());
                self->respond(http::status::bad_request,
                              "This server speaks https only: open it with https:// in front of its address.\n",
                              "text/plain", false);
                break;
            case WebStream::Start::failed:
                // Callers that go or dawdle are not worth a line; a
                // handshake refused (no common version, a client that
                // does not trust the certificate) is.
                if (ec.category() == asio::error::get_ssl_category())
                    gprintf("web %s: TLS handshake failed (%s)\n", log_text(self->peer_).c_str(), ec.message().c_str());
                self->abort();
                break;
            }
        });
    }

    void abort()
    {
        if (auto s = socket_.lock()) s->abort();
        error_code ec;
        stream_.socket().close(ec);
    }

    bool closed() const
    {
        auto s = socket_.lock();
        return upgraded_ ? (!s || s->dead()) : !stream_.socket().is_open();
    }

private:
    void read_request(std::chrono::seconds time)
    {
        parser_.emplace();
        parser_->header_limit(header_limit);
        parser_->body_limit(body_limit);
        stream_.expires_after(time);
        auto self = shared_from_this();
        http::async_read(stream_, buf_, *parser_, [self](const error_code &ec, std::size_t) {
            if (ec) {
                self->refuse(ec);
                return;
            }
            self->handle(self->parser_->release());
        });
    }

    // A request that could not be read: a status when it was too large or
    // malformed, a close when the caller went or took too long.
    void refuse(const error_code &ec)
    {
        const auto &http_errors = http::make_error_code(http::error::bad_target).category();
        if (ec == http::error::header_limit) {
            // A request line that alone fills the limit is a URL too long.
            const std::string_view seen(static_cast<const char *>(buf_.data().data()), buf_.size());
            const std::size_t eol = seen.find("\r\n");
            if (eol == std::string_view::npos || eol >= header_limit / 2) {
                gprintf("web %s: request line longer than %zu bytes refused\n", log_text(peer_).c_str(),
                        header_limit / 2);
                respond(http::status::uri_too_long, "request line too long\n", "text/plain", false);
            } else {
                gprintf("web %s: request headers over %zu bytes refused\n", log_text(peer_).c_str(), header_limit);
                respond(http::status::request_header_fields_too_large, "request headers too large\n", "text/plain",
                        false);
            }
        } else if (ec == http::error::body_limit) {
            gprintf("web %s: request body over %zu bytes refused\n", log_text(peer_).c_str(), body_limit);
            respond(http::status::payload_too_large, "request body too large\n", "text/plain", false);
        } else if (ec.category() == http_errors && ec != http::error::end_of_stream &&
                   ec != http::error::partial_message) {
            gprintf("web %s: malformed request refused (%s)\n", log_text(peer_).c_str(), ec.message().c_str());
            respond(http::status::bad_request, "malformed request\n", "text/plain", false);
        } else {
            error_code e;
            stream_.socket().close(e);
        }
    }

    void respond(http::status status, std::string body, const char *type, bool keep)
    {
        auto res = std::make_shared<http::response<http::string_body>>(status, 11);
        res->set(http::field::server, "karven-host");
        res->set(http::field::content_type, type);
        res->set("X-Content-Type-Options", "nosniff");
        res->keep_alive(keep);
        res->body() = std::move(body);
        res->prepare_payload();
        stream_.expires_after(first_request_time);
        auto self = shared_from_this();
        http::async_write(stream_, *res, [self, res, keep](const error_code &ec, std::size_t) {
            if (ec) {
                error_code e;
                self->stream_.socket().close(e);
                return;
            }
            if (!keep) {
                self->linger();
                return;
            }
            self->read_request(keep_alive_time);
        });
    }

    // Our side is done; what the caller still sends is dropped until it
    // closes too, or for linger_time and linger_bytes at most.
    void linger()
    {
        buf_.consume(buf_.size());
        lingered_ = 0;
        stream_.expires_after(linger_time);
        auto self = shared_from_this();
        stream_.async_finish([self] { self->drain(); });
    }

    void drain()
    {
        auto self = shared_from_this();
        stream_.tcp().async_read_some(asio::buffer(drain_buf_), [self](const error_code &ec, std::size_t n) {
            self->lingered_ += n;
            if (ec || self->lingered_ >= linger_bytes) {
                error_code e;
                self->stream_.socket().close(e);
                return;
            }
            self->drain();
        });
    }

    // A trusted proxy may carry one caller's request after another's: the
    // connection counts as the caller's, within the caller's own limit.
    // False when the caller is at it (answered busy).
    bool take_caller(const http::request<http::string_body> &req)
    {
        const WebEndpoint &endpoint = admission_.endpoint();
        if (endpoint.trusted.empty() || peer_ == "unknown") return true;
        std::string forwarded;
        for (auto [it, end] = req.equal_range("X-Forwarded-For"); it != end; ++it)
            forwarded += (forwarded.empty() ? "" : ",") + std::string(it->value());
        const asio::ip::address caller = caller_address(socket_peer_.address(), forwarded, endpoint.trusted);
        peer_ = endpoint_text({caller, socket_peer_.port()});
        const std::string address = address_text(caller);
        if (address == admission_.address()) return true;
        if (!endpoint.admits(address, endpoint.trusted.trusts(caller), true)) {
            respond(http::status::service_unavailable, "busy\n", "text/plain", false);
            return false;
        }
        admission_.move_to(address);
        return true;
    }

    void handle(http::request<http::string_body> req)
    {
        if (!take_caller(req)) return;
        const std::string target(req.target());
        if (target == "/ws" || target.starts_with("/ws?")) {
            upgrade(std::move(req));
            return;
        }
        if (req.method() != http::verb::get && req.method() != http::verb::head) {
            respond(http::status::method_not_allowed, "only GET\n", "text/plain", false);
            return;
        }
        const EmbeddedFile *f = web_file(target);
        if (!f) {
            respond(http::status::not_found, "not found\n", "text/plain", req.keep_alive());
            return;
        }
        respond(http::status::ok, std::string(f->bytes, f->size), content_type(f->name), req.keep_alive());
    }

    void upgrade(http::request<http::string_body> req)
    {
        if (!websocket::is_upgrade(req)) {
            respond(http::status::upgrade_required, "a WebSocket (karven.term or karven.cs) is expected here\n",
                    "text/plain", false);
            return;
        }
        const std::string origin(req[http::field::origin]);
        const WebEndpoint &endpoint = admission_.endpoint();
        if (!web_origin_allowed(origin, endpoint.own_origins, endpoint.allowed_origins)) {
            gprintf("web %s: WebSocket from origin \"%s\" refused (not this server's; see web_allowed_origins)\n",
                    log_text(peer_).c_str(), log_text(origin).c_str());
            respond(http::status::forbidden, "origin not allowed\n", "text/plain", false);
            return;
        }
        const std::string protocol = chosen_protocol(std::string(req[http::field::sec_websocket_protocol]));
        if (protocol.empty()) {
            gprintf("web %s: WebSocket without a known subprotocol refused\n", log_text(peer_).c_str());
            respond(http::status::bad_request, "subprotocol karven.term or karven.cs expected\n", "text/plain", false);
            return;
        }
        stream_.expires_never();
        Socket::Stream ws(std::move(stream_));
        auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
        timeouts.handshake_timeout = close_handshake_time;
        ws.set_option(timeouts);
        ws.read_message_max(frame_limit);
        ws.set_option(websocket::stream_base::decorator([protocol](websocket::response_type &res) {
            res.set(http::field::sec_websocket_protocol, protocol);
            res.set(http::field::server, "karven-host");
        }));
        std::shared_ptr<Socket> socket;
        if (protocol == term_protocol)
            socket = std::make_shared<TermSocket>(std::move(ws), loop_, peer_, admission_.address());
        else
            socket = std::make_shared<CsSocket>(std::move(ws), loop_, peer_, admission_.address());
        socket_ = socket;
        upgraded_ = true;
        socket->accept_and_begin(shared_from_this(),
                                 std::make_shared<http::request<http::string_body>>(std::move(req)));
    }

    WebStream stream_;
    EngineLoop &loop_;
    Admission admission_;
    tcp::endpoint socket_peer_;
    std::string peer_;  // the caller's address (behind a trusted proxy, the one it names)
    beast::flat_buffer buf_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::array<char, 16 * 1024> drain_buf_{};
    std::size_t lingered_ = 0;
    std::weak_ptr<Socket> socket_;
    bool upgraded_ = false;
};

// ---- the listener -------------------------------------------------------------------

template class ListeningServer<WebConnection>;

WebServer::WebServer(EngineLoop &loop, const HostSettings &settings)
    : ListeningServer(loop.io(), "web", settings.web), loop_(loop), endpoint_(std::make_shared<WebEndpoint>())
{
    endpoint_->own_origins = web_own_origins(settings.web, listener_.local_endpoint());
    endpoint_->allowed_origins = settings.web_allowed_origins;
    endpoint_->max_connections = settings.web_connections;
    endpoint_->max_per_address = settings.web_connections_per_address;
    endpoint_->trusted = TrustedProxies(settings.web_trusted_proxies);
    if (!settings.web_tls_certificate.empty())
        endpoint_->tls = std::make_unique<TlsCertificate>(settings.web_tls_certificate, settings.web_tls_key);
}

bool WebServer::reload_certificate()
{
    if (!endpoint_->tls) return false;
    endpoint_->tls->reload();
    return true;
}

WebServer::~WebServer()
{
    stop();
}

void WebServer::start()
{
    // A TLS caller would take a plain answer for a broken handshake, and a
    // handshake is what a refused caller must not cost: it is just closed.
    const std::string busy = endpoint_->tls ? std::string() : std::string(busy_answer);
    listener_.set_busy_answer([busy] { return busy; });
    listener_.start([this, busy](tcp::socket socket) {
        error_code ec;
        const auto remote = socket.remote_endpoint(ec);
        const std::string address = ec ? std::string("unknown") : address_text(remote.address());
        // Behind a trusted proxy the caller is known at the request only:
        // the connection is counted as his then.
        if (!endpoint_->admits(address, !ec && endpoint_->trusted.trusts(remote.address()))) {
            answer_busy_and_close(socket, busy);
            return;
        }
        auto conn = std::make_shared<WebConnection>(std::move(socket), loop_, endpoint_, address);
        connections_.add(conn);
        conn->start();
    });
}

}  // namespace karven::host::transports
