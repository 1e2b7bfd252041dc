#include "tests/e2e/web_support.h"

#include "tests/e2e/e2e_support.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

namespace karven::e2e {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {
void set_timeout(tcp::socket &s, std::chrono::milliseconds limit)
{
    timeval tv{};
    tv.tv_sec = static_cast<long>(limit.count() / 1000);
    tv.tv_usec = static_cast<long>((limit.count() % 1000) * 1000);
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}
}  // namespace

HttpAnswer http_get(int port, const std::string &target)
{
    asio::io_context io;
    tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    set_timeout(s, std::chrono::seconds(15));
    http::request<http::empty_body> req(http::verb::get, target, 11);
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    http::write(s, req);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(s, buf, res);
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
    for (std::size_t sent = 0; !ec && sent < body_bytes; sent += chunk.size())
        asio::write(s, asio::buffer(chunk.data(), std::min(chunk.size(), body_bytes - sent)), ec);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(s, buf, res, ec);
    return ec ? 0 : static_cast<int>(res.result_int());
}

WebSocketClient::WebSocketClient(int port, const std::string &protocol, const std::string &origin,
                                 const std::vector<std::pair<std::string, std::string>> &headers,
                                 const std::string &from)
    : ws_(io_)
{
    if (!from.empty()) {
        ws_.next_layer().open(tcp::v4());
        ws_.next_layer().bind({asio::ip::make_address(from), 0});
    }
    ws_.next_layer().connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    set_timeout(ws_.next_layer(), std::chrono::seconds(15));
    ws_.set_option(websocket::stream_base::decorator([&](websocket::request_type &req) {
        req.set(http::field::sec_websocket_protocol, protocol);
        if (!origin.empty()) req.set(http::field::origin, origin);
        for (const auto &[name, value] : headers) req.insert(name, value);
    }));
    websocket::response_type res;
    beast::error_code ec;
    ws_.handshake(res, "127.0.0.1:" + std::to_string(port), "/ws", ec);
    refusal_status_ = static_cast<int>(res.result_int());
    protocol_ = std::string(res[http::field::sec_websocket_protocol]);
    accepted_ = !ec;
}

void WebSocketClient::send_text(const std::string &text)
{
    ws_.text(true);
    ws_.write(asio::buffer(text));
}

void WebSocketClient::send_raw(const std::string &bytes)
{
    asio::write(ws_.next_layer(), asio::buffer(bytes));
}

void WebSocketClient::send_binary(const std::string &bytes)
{
    ws_.binary(true);
    ws_.write(asio::buffer(bytes));
}

bool WebSocketClient::receive(std::string &data, bool &binary, std::chrono::milliseconds limit)
{
    // Asio waits inside a blocking read without a time limit of its own: the
    // read runs asynchronously for at most `limit`.
    beast::flat_buffer buf;
    beast::error_code ec;
    bool done = false;
    ws_.async_read(buf, [&](const beast::error_code &e, std::size_t) {
        ec = e;
        done = true;
    });
    io_.restart();
    io_.run_for(limit);
    if (!done) {
        ws_.next_layer().cancel();
        io_.restart();
        io_.run();
        return false;
    }
    if (ec) {
        last_error_ = ec;
        return false;
    }
    data = beast::buffers_to_string(buf.data());
    binary = ws_.got_binary();
    return true;
}

nlohmann::json WebSocketClient::expect(const std::string &type, std::chrono::milliseconds limit)
{
    for (auto it = skipped_.begin(); it != skipped_.end(); ++it) {
        if (it->is_object() && it->value("type", "") == type) {
            nlohmann::json j = *it;
            skipped_.erase(it);
            return j;
        }
    }
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        std::string data;
        bool binary = false;
        if (left.count() <= 0 || !receive(data, binary, left)) {
            std::string seen;
            for (const auto &f : skipped_) seen += f.dump() + "\n";
            ADD_FAILURE() << "no \"" << type << "\" frame arrived; passed over:\n" << seen;
            return {};
        }
        nlohmann::json j = nlohmann::json::parse(data, nullptr, false);
        if (j.is_object() && j.value("type", "") == type) return j;
        skipped_.push_back(j);
    }
}

std::string WebSocketClient::expect_text(const std::string &what, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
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
        if (!receive(data, binary, left)) return last_error_.failed();
    }
}

void WebSocketClient::close()
{
    beast::error_code ec;
    ws_.close(websocket::close_code::normal, ec);
}

void WebSocketClient::cut()
{
    beast::error_code ec;
    ws_.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    ws_.next_layer().close(ec);
}

}  // namespace karven::e2e
