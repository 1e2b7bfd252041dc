// A WebSocket client for the end-to-end tests (Boost.Beast, blocking, with
// a read time limit), HTTP requests to the web endpoint, each plain or over
// TLS, and test certificates made at run time.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace karven::e2e {

// A certificate of its own for 127.0.0.1 and localhost, self-signed, with
// its private key (EC P-256), both PEM.  `name` is its common name.
struct TestCertificate {
    std::string certificate_pem, key_pem;
};
TestCertificate make_test_certificate(const std::string &name);
// The key PEM encrypted with `passphrase`.
std::string encrypted_key_pem(const TestCertificate &c, const std::string &passphrase);

// The client's side of TLS: it trusts the one certificate given, which must
// name 127.0.0.1.
struct TlsTrust {
    std::string certificate_pem;
};

struct HttpAnswer {
    int status = 0;  // 0: no answer (over TLS: the handshake failed)
    std::string body, content_type;
};
HttpAnswer http_get(int port, const std::string &target, const TlsTrust *tls = nullptr);
// Sends `request` as it stands (then `body_bytes` bytes of body, as far as
// the server takes them) and returns the status of the answer; 0 when the
// connection closed or was reset without one.
int http_status(int port, const std::string &request, std::size_t body_bytes = 0);

class WebSocketClient {
public:
    // Connects to /ws naming `protocol`; `origin` is sent when not empty,
    // and `headers` (name, value) with the upgrade, as a proxy adds them.
    // The handshake's outcome is in accepted() and protocol().
    // `from` is the local address to connect from ("" for any).  With `tls`
    // it is wss: the TLS handshake first (accepted() is false when it fails).
    WebSocketClient(int port, const std::string &protocol, const std::string &origin = "",
                    const std::vector<std::pair<std::string, std::string>> &headers = {}, const std::string &from = "",
                    const TlsTrust *tls = nullptr);
    bool accepted() const { return accepted_; }
    const std::string &protocol() const { return protocol_; }
    int refusal_status() const { return refusal_status_; }

    void send_text(const std::string &text);
    void send_binary(const std::string &bytes);
    void send(const nlohmann::json &frame) { send_text(frame.dump()); }
    // Bytes written to the socket as they are, past the WebSocket layer.
    void send_raw(const std::string &bytes);
    // The next frame; false when the time limit passed or the server closed.
    bool receive(std::string &data, bool &binary, std::chrono::milliseconds limit = std::chrono::seconds(15));
    // The first JSON frame whose "type" is `type`: one passed over before,
    // or the next to arrive (others are passed over and kept in skipped()).
    nlohmann::json expect(const std::string &type, std::chrono::milliseconds limit = std::chrono::seconds(15));
    // Terminal bytes until `what` arrives; everything up to it.
    std::string expect_text(const std::string &what, std::chrono::milliseconds limit = std::chrono::seconds(15));
    // Frames passed over by expect().
    std::vector<nlohmann::json> &skipped() { return skipped_; }
    bool closed_by_server(std::chrono::milliseconds limit = std::chrono::seconds(15));
    // With a close frame: the client leaves.
    void close();
    // The TCP connection goes with no close frame, as when a network drops.
    void cut();

private:
    using Plain = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;
    using Tls = boost::beast::websocket::stream<boost::beast::ssl_stream<boost::asio::ip::tcp::socket>>;
    boost::asio::ip::tcp::socket &socket();

    boost::asio::io_context io_;
    boost::asio::ssl::context tls_context_;
    std::variant<Plain, Tls> ws_;
    bool accepted_ = false;
    int refusal_status_ = 0;
    std::string protocol_, text_;
    std::vector<nlohmann::json> skipped_;
    boost::beast::error_code last_error_;  // of the last read that failed before its time
};

// A client logged on over karven.cs; request() sends one request and
// returns its reply.
struct WsUser {
    WsUser(int port, const std::string &id, const std::string &password, const TlsTrust *tls = nullptr);
    nlohmann::json request(nlohmann::json r);

    WebSocketClient ws;
    int next_id = 1;
    bool ok = false;
};

}  // namespace karven::e2e
