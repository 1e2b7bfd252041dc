/*
 * Tells TLS from plain text by a connection's first bytes, moves the socket into a TLS stream if
 * needed, and later closes whichever layer is in use; the callbacks hold a bare this, so the
 * object must outlive them.
 */
#include "server/transports/web_stream.h"

#include <boost/beast/core/detect_ssl.hpp>

namespace karven::host::transports {

namespace asio = boost::asio;
namespace ssl = asio::ssl;

void WebStream::async_start_tls(std::shared_ptr<ssl::context> context,
                                std::function<void(Start, const error_code &)> done)
{
    context_ = std::move(context);
    boost::beast::async_detect_ssl(*tcp_, hello_, [this, done = std::move(done)](const error_code &ec, bool is_tls) {
        if (ec) {
            done(Start::failed, ec);
            return;
        }
        if (!is_tls) {
            done(Start::plain_http, {});
            // tcp_ is still in place here, so a plain answer can be sent.
            return;
        }
        tls_.emplace(std::move(*tcp_), *context_);
        tcp_.reset();
        // Detection already took the client's first bytes off the socket; without hello_ the
        // handshake would wait for them in vain.
        tls_->async_handshake(ssl::stream_base::server, hello_.data(), [this, done](const error_code &ec, std::size_t) {
            hello_.clear();
            hello_.shrink_to_fit();
            done(ec ? Start::failed : Start::tls, ec);
        });
    });
}

void WebStream::async_finish(std::function<void()> done)
{
    auto shut = [this, done = std::move(done)] {
        error_code ec;
        socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
        done();
    };
    if (!tls_) {
        shut();
        return;
    }
    // An error is ignored, so done runs even when the peer has gone.
    tls_->async_shutdown([shut = std::move(shut)](const error_code &) { shut(); });
}

}  // namespace karven::host::transports
