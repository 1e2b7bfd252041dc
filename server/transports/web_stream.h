// The byte stream under one web connection: plain TCP, or TLS over it when
// the endpoint has a certificate.  Beast's HTTP parser and WebSocket stream
// run on it unchanged either way; which one it is is decided once, when the
// connection starts.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace karven::host::transports {

class WebStream {
public:
    using executor_type = boost::beast::tcp_stream::executor_type;
    using error_code = boost::system::error_code;

    explicit WebStream(boost::asio::ip::tcp::socket socket) : tcp_(std::in_place, std::move(socket)) {}

    // How the caller began on a TLS endpoint.
    enum class Start {
        tls,         // the handshake is done: what follows is encrypted
        plain_http,  // the caller spoke plain http: answer that, then close
        failed,      // gone, too slow, or a handshake that failed (`ec`)
    };
    // Reads the caller's first bytes; a TLS hello is answered with the
    // handshake on `context` (kept as long as this stream), anything else is
    // left for a plain answer.  Bounded by the TCP stream's deadline.
    void async_start_tls(std::shared_ptr<boost::asio::ssl::context> context,
                         std::function<void(Start, const error_code &)> done);

    // Our side is finished: TLS sends its close_notify first (within the
    // deadline), then the sending half of TCP is shut.  Reading may go on
    // through tcp() to drain what the caller still sends.
    void async_finish(std::function<void()> done);

    bool tls() const { return tls_.has_value(); }
    boost::beast::tcp_stream &tcp() { return tls_ ? tls_->next_layer() : *tcp_; }
    boost::asio::ip::tcp::socket &socket() { return tcp().socket(); }
    const boost::asio::ip::tcp::socket &socket() const { return tls_ ? tls_->next_layer().socket() : tcp_->socket(); }
    void expires_after(std::chrono::steady_clock::duration d) { tcp().expires_after(d); }
    void expires_never() { tcp().expires_never(); }

    // The stream concepts Beast asks for.
    executor_type get_executor() { return tcp().get_executor(); }

    template <class MutableBuffers, class Handler>
    void async_read_some(const MutableBuffers &buffers, Handler &&handler)
    {
        if (tls_)
            tls_->async_read_some(buffers, std::forward<Handler>(handler));
        else
            tcp_->async_read_some(buffers, std::forward<Handler>(handler));
    }

    template <class ConstBuffers, class Handler>
    void async_write_some(const ConstBuffers &buffers, Handler &&handler)
    {
        if (tls_)
            tls_->async_write_some(buffers, std::forward<Handler>(handler));
        else
            tcp_->async_write_some(buffers, std::forward<Handler>(handler));
    }

    // What a WebSocket stream does at its end and on a time-out.
    friend void beast_close_socket(WebStream &s)
    {
        error_code ec;
        s.socket().close(ec);
    }
    friend void teardown(boost::beast::role_type role, WebStream &s, error_code &ec)
    {
        using boost::beast::websocket::teardown;
        if (s.tls_)
            teardown(role, *s.tls_, ec);
        else
            teardown(role, s.tcp_->socket(), ec);
    }
    template <class Handler>
    friend void async_teardown(boost::beast::role_type role, WebStream &s, Handler &&handler)
    {
        using boost::beast::websocket::async_teardown;
        if (s.tls_)
            async_teardown(role, *s.tls_, std::forward<Handler>(handler));
        else
            async_teardown(role, s.tcp_->socket(), std::forward<Handler>(handler));
    }

private:
    using Tls = boost::beast::ssl_stream<boost::beast::tcp_stream>;

    std::optional<boost::beast::tcp_stream> tcp_;  // until TLS takes it over
    std::shared_ptr<boost::asio::ssl::context> context_;
    std::optional<Tls> tls_;
    boost::beast::flat_buffer hello_;  // the caller's first bytes
};

}  // namespace karven::host::transports
