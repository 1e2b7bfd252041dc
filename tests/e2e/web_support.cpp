#include "tests/e2e/web_support.h"

#include "tests/e2e/e2e_support.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <memory>

namespace karven::e2e {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {
void set_timeout(tcp::socket &s, std::chrono::milliseconds limit)
{
    timeval tv{};
    // timeval takes whole seconds and the remaining microseconds apart: 1500 ms becomes 1 s and
    // 500000 us.
    tv.tv_sec = static_cast<long>(limit.count() / 1000);
    tv.tv_usec = static_cast<long>((limit.count() % 1000) * 1000);
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// The OpenSSL free function is part of the type, so the pointer needs no deleter passed to it and
// a null one is simply not freed.
template <class T, void (*Free)(T *)>
using Owned = std::unique_ptr<T, std::integral_constant<decltype(Free), Free>>;

std::string pem_of(const std::function<int(BIO *)> &write)
{
    Owned<BIO, BIO_free_all> bio(BIO_new(BIO_s_mem()));
    // The PEM writers passed in return 1 on success.
    if (write(bio.get()) != 1) throw std::runtime_error("PEM writing failed");
    char *data = nullptr;
    // `data` points into the BIO's own memory, so the bytes are copied into the string before
    // `bio` is freed on return.
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

Owned<EVP_PKEY, EVP_PKEY_free> key_of(const TestCertificate &c)
{
    // This BIO reads the string in place without copying it; `c` has to outlive the parsing, but
    // not the key returned.
    Owned<BIO, BIO_free_all> bio(BIO_new_mem_buf(c.key_pem.data(), static_cast<int>(c.key_pem.size())));
    return Owned<EVP_PKEY, EVP_PKEY_free>(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

// Trusts the certificate alone and checks that it names 127.0.0.1.
ssl::context client_context(const TlsTrust *tls)
{
    ssl::context ctx(ssl::context::tls_client);
    // Callers build a context even for plain connections, where it stays unused.
    if (!tls) return ctx;
    ctx.add_certificate_authority(asio::buffer(tls->certificate_pem));
    ctx.set_verify_mode(ssl::verify_peer);
    // The address is matched against the certificate's IP entries, not its common name, so
    // make_test_certificate() must list it as a subject alternative name. The parameter object
    // still belongs to the context.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_CTX_get0_param(ctx.native_handle()), "127.0.0.1");
    return ctx;
}
}  // namespace

TestCertificate make_test_certificate(const std::string &name)
{
    Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    Owned<X509, X509_free> cert(X509_new());
    if (!key || !cert) throw std::runtime_error("no key or certificate made");
    // Versions count from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    // Certificates made in one process get serials 1, 2, 3 and so on, so two with the same issuer
    // name still differ.
    static long serial = 1;
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    // Validity starts a minute in the past, so the certificate is already valid when first used,
    // and ends a day from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME *subject = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(name.c_str()), -1,
                               -1, 0);
    X509_set_issuer_name(cert.get(), subject);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    // The certificate stands as both issuer and subject, as it signs itself.
    X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        Owned<X509_EXTENSION, X509_EXTENSION_free> ext(X509V3_EXT_conf_nid(nullptr, &v3, nid, value));
        // X509_add_ext() stores a copy, so `ext` may be freed at the end of each round; -1 appends
        // it.
        X509_add_ext(cert.get(), ext.get(), -1);
    }
    // Signing comes last because the signature covers the fields and extensions set above. The
    // result is the signature's length, 0 on failure.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) throw std::runtime_error("certificate not signed");
    TestCertificate out;
    out.certificate_pem = pem_of([&](BIO *b) { return PEM_write_bio_X509(b, cert.get()); });
    out.key_pem =
        pem_of([&](BIO *b) { return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    return out;
}

std::string encrypted_key_pem(const TestCertificate &c, const std::string &passphrase)
{
    auto key = key_of(c);
    return pem_of([&](BIO *b) {
        return PEM_write_bio_PKCS8PrivateKey(b, key.get(), EVP_aes_256_cbc(), passphrase.data(),
                                             static_cast<int>(passphrase.size()), nullptr, nullptr);
    });
}

HttpAnswer http_get(int port, const std::string &target, const TlsTrust *tls)
{
    asio::io_context io;
    ssl::context ctx = client_context(tls);
    // The TLS stream is built in either case; without `tls` the request goes straight through the
    // socket beneath it, and no handshake takes place.
    beast::ssl_stream<tcp::socket> stream(io, ctx);
    tcp::socket &s = stream.next_layer();
    s.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    set_timeout(s, std::chrono::seconds(15));
    http::request<http::empty_body> req(http::verb::get, target, 11);
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    if (tls) {
        beast::error_code ec;
        stream.handshake(ssl::stream_base::client, ec);
        // Only a failed handshake gives the empty answer with status 0. A failure to connect,
        // write or read throws.
        if (ec) return {};
        http::write(stream, req);
        http::read(stream, buf, res);
    } else {
        http::write(s, req);
        http::read(s, buf, res);
    }
    return {static_cast<int>(res.result_int()), res.body(), std::string(res[http::field::content_type])};
}

int http_status(int port, const std::string &request, std::size_t body_bytes)
{
    asio::io_context io;
    tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    set_timeout(s, std::chrono::seconds(15));
    timeval tv{15, 0};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    beast::error_code ec;
    asio::write(s, asio::buffer(request), ec);
    const std::string chunk(64 * 1024, 'x');
    // The body goes out in pieces of at most 64 KiB: 100000 bytes are sent as 65536 and then
    // 34464. The first write error ends the loop, as a server may refuse the request before taking
    // all of it.
    for (std::size_t sent = 0; !ec && sent < body_bytes; sent += chunk.size())
        asio::write(s, asio::buffer(chunk.data(), std::min(chunk.size(), body_bytes - sent)), ec);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    // The read is tried even after a failed write and replaces its error in `ec`, so an answer
    // sent before the body was complete still counts.
    http::read(s, buf, res, ec);
    return ec ? 0 : static_cast<int>(res.result_int());
}

WebSocketClient::WebSocketClient(int port, const std::string &protocol, const std::string &origin,
                                 const std::vector<std::pair<std::string, std::string>> &headers,
                                 const std::string &from, const TlsTrust *tls)
    : tls_context_(client_context(tls)), ws_(tls ? std::variant<Plain, Tls>(std::in_place_type<Tls>, io_, tls_context_)
                                                 : std::variant<Plain, Tls>(std::in_place_type<Plain>, io_))
{
    // Binding needs an open socket and must come before connecting; port 0 lets the system choose
    // one.
    if (!from.empty()) {
        socket().open(tcp::v4());
        socket().bind({asio::ip::make_address(from), 0});
    }
    socket().connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    set_timeout(socket(), std::chrono::seconds(15));
    beast::error_code ec;
    if (auto *secure = std::get_if<Tls>(&ws_)) secure->next_layer().handshake(ssl::stream_base::client, ec);
    if (ec) return;
    std::visit(
        [&](auto &ws) {
            // The decorator runs inside the handshake call below, while the constructor's
            // arguments it refers to still exist.
            ws.set_option(websocket::stream_base::decorator([&](websocket::request_type &req) {
                req.set(http::field::sec_websocket_protocol, protocol);
                if (!origin.empty()) req.set(http::field::origin, origin);
                // insert() adds a field beside one of the same name where set() would replace it,
                // so a header may be given twice.
                for (const auto &[name, value] : headers) req.insert(name, value);
            }));
            websocket::response_type res;
            ws.handshake(res, "127.0.0.1:" + std::to_string(port), "/ws", ec);
            // Stored whatever the outcome: a completed upgrade leaves 101 here, so accepted() is
            // what tells success from refusal.
            refusal_status_ = static_cast<int>(res.result_int());
            protocol_ = std::string(res[http::field::sec_websocket_protocol]);
        },
        ws_);
    accepted_ = !ec;
}

tcp::socket &WebSocketClient::socket()
{
    return std::visit([](auto &ws) -> tcp::socket & { return beast::get_lowest_layer(ws); }, ws_);
}

void WebSocketClient::send_text(const std::string &text)
{
    std::visit(
        [&](auto &ws) {
            // The message type stays set on the stream between writes, so both text and binary
            // sends choose it each time.
            ws.text(true);
            ws.write(asio::buffer(text));
        },
        ws_);
}

void WebSocketClient::send_raw(const std::string &bytes)
{
    // The caller supplies the whole frame, header and mask included. Over TLS the bytes are still
    // encrypted, since the next layer is the TLS stream.
    std::visit([&](auto &ws) { asio::write(ws.next_layer(), asio::buffer(bytes)); }, ws_);
}

void WebSocketClient::send_binary(const std::string &bytes)
{
    std::visit(
        [&](auto &ws) {
            ws.binary(true);
            ws.write(asio::buffer(bytes));
        },
        ws_);
}

bool WebSocketClient::receive(std::string &data, bool &binary, std::chrono::milliseconds limit)
{
    // Asio waits inside a blocking read without a time limit of its own: the
    // read runs asynchronously for at most `limit`.
    beast::flat_buffer buf;
    beast::error_code ec;
    bool done = false;
    std::visit(
        [&](auto &ws) {
            ws.async_read(buf, [&](const beast::error_code &e, std::size_t) {
                ec = e;
                done = true;
            });
        },
        ws_);
    // A context that ran out of work in an earlier call stays stopped, and run_for() would return
    // at once without this.
    io_.restart();
    io_.run_for(limit);
    if (!done) {
        // The pending read refers to `buf`, `ec` and `done` on this stack frame. Cancelling it and
        // running the context until its handler has finished keeps it from touching them after the
        // return. last_error_ is left alone, which is how closed_by_server() tells a timeout from
        // an ended connection.
        socket().cancel();
        io_.restart();
        io_.run();
        return false;
    }
    if (ec) {
        last_error_ = ec;
        return false;
    }
    data = beast::buffers_to_string(buf.data());
    binary = std::visit([](auto &ws) { return ws.got_binary(); }, ws_);
    return true;
}

nlohmann::json WebSocketClient::expect(const std::string &type, std::chrono::milliseconds limit)
{
    // Frames kept from earlier waits are searched first, oldest first, so a test may expect frames
    // in another order than they arrive.
    for (auto it = skipped_.begin(); it != skipped_.end(); ++it) {
        if (it->is_object() && it->value("type", "") == type) {
            nlohmann::json j = *it;
            skipped_.erase(it);
            return j;
        }
    }
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The limit covers the whole wait, not each frame: with 15 s, an unwanted frame after 4 s
        // leaves 11 s for the next read.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        std::string data;
        bool binary = false;
        if (left.count() <= 0 || !receive(data, binary, left)) {
            std::string seen;
            for (const auto &f : skipped_) seen += f.dump() + "\n";
            ADD_FAILURE() << "no \"" << type << "\" frame arrived; passed over:\n" << seen;
            // The failure recorded doesn't stop the test; the caller gets a null value.
            return {};
        }
        // Without exceptions, invalid JSON parses to a discarded value, which is no object and so
        // joins the skipped frames.
        nlohmann::json j = nlohmann::json::parse(data, nullptr, false);
        if (j.is_object() && j.value("type", "") == type) return j;
        skipped_.push_back(j);
    }
}

std::string WebSocketClient::expect_text(const std::string &what, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The search runs over text_, which joins the frames received, so `what` may be split
        // between two of them or be there before any read.
        if (auto got = take_through(text_, what)) return std::move(*got);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        std::string data;
        bool binary = false;
        if (left.count() <= 0 || !receive(data, binary, left)) {
            ADD_FAILURE() << "\"" << what << "\" did not arrive; received:\n" << text_;
            return {};
        }
        text_ += data;
    }
}

bool WebSocketClient::closed_by_server(std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        std::string data;
        bool binary = false;
        // Frames still arriving are dropped. A read that fails with an error counts as closed,
        // whether a close frame came or the connection broke.
        if (!receive(data, binary, left)) return last_error_.failed();
    }
}

void WebSocketClient::close()
{
    // Errors are ignored, so closing a connection the server has already ended doesn't throw.
    beast::error_code ec;
    std::visit([&](auto &ws) { ws.close(websocket::close_code::normal, ec); }, ws_);
}

WsUser::WsUser(int port, const std::string &id, const std::string &password, const TlsTrust *tls)
    : ws(port, "karven.cs", "", {}, "", tls)
{
    ws.expect("hello");
    ws.send(nlohmann::json{{"op", "logon"}, {"user", id}, {"password", password}});
    ok = ws.expect("logon", std::chrono::seconds(30))["ok"].get<bool>();
}

nlohmann::json WsUser::request(nlohmann::json r)
{
    r["id"] = next_id++;
    ws.send(r);
    for (;;) {
        nlohmann::json a = ws.expect("reply");
        // A reply with another id is dropped and the wait starts again with a fresh time limit;
        // null means none came, and ends the loop.
        if (a.is_null() || a["id"] == r["id"]) return a;
    }
}

void WebSocketClient::cut()
{
    beast::error_code ec;
    socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    socket().close(ec);
}

}  // namespace karven::e2e
