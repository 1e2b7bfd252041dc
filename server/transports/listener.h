// A listening TCP port on the main loop, and the list of the connections it
// has handed out; the telnet, web and SSH servers are each a ListeningServer
// of their own kind of connection.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace karven::host::transports {

class Listener {
public:
    using OnAccept = std::function<void(boost::asio::ip::tcp::socket)>;

    // Binds and listens on `address` (HOST:PORT) at once, so a port that is
    // taken fails before anything else starts: throws StartupError
    // "NAME address HOST:PORT: cannot listen (reason)".  `name` also starts
    // its log lines.  Callers wait in the kernel's backlog until start().
    Listener(boost::asio::io_context &io, const char *name, const std::string &address);
    ~Listener();
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    // Accepts callers until close(), each handed to `on_accept` with Nagle
    // off; the next accept is armed first.  Out of file descriptors, the
    // listener gives up a descriptor it keeps in reserve for the moment,
    // so a caller still hears the busy answer and is closed instead of
    // waiting unanswered.  Another failed accept is logged and retried a
    // second later.
    void start(OnAccept on_accept);
    // What a caller refused for want of descriptors is sent before the
    // close (made when needed; "busy" and a line end by default).
    void set_busy_answer(std::function<std::string()> answer) { busy_answer_ = std::move(answer); }
    // Closes the port; no caller is handed out after it.
    void close();

    boost::asio::ip::tcp::endpoint local_endpoint() const;
    // "NAME: listening on HOST:PORT" on stdout, the line scripts wait for.
    void print_listening() const;

private:
    void accept();
    // Out of descriptors: answers one waiting caller busy with the reserve.
    bool refuse_with_reserve();

    const char *name_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_timer_;
    OnAccept on_accept_;
    std::function<std::string()> busy_answer_;
    int reserve_fd_ = -1;
    bool out_of_descriptors_ = false;  // logged once until an accept succeeds again
    bool closed_ = false;
};

// Sends `answer` as far as the socket takes it at once, then closes it: for
// a caller the server will not serve.  Never waits.
void answer_busy_and_close(boost::asio::ip::tcp::socket &socket, const std::string &answer);

// The connections a server has open, held weakly: each keeps itself alive
// while it has work.  Connection has abort(); where it also has closed(), a
// live one that is closed counts as gone.
template <class Connection>
class ConnectionList {
public:
    void add(std::shared_ptr<Connection> conn)
    {
        std::erase_if(list_, [](const auto &w) { return w.expired(); });
        list_.push_back(std::move(conn));
    }

    // Closes every connection at once (shutdown).
    void abort_all()
    {
        for (auto &weak : list_)
            if (auto conn = weak.lock()) conn->abort();
        list_.clear();
    }

    bool all_closed()
    {
        // An incomplete type would silently fail the closed() test below.
        static_assert(sizeof(Connection) > 0);
        std::erase_if(list_, [](const auto &w) {
            if constexpr (requires(const Connection &c) { c.closed(); }) {
                auto conn = w.lock();
                return !conn || conn->closed();
            } else {
                return w.expired();
            }
        });
        return list_.empty();
    }

private:
    std::vector<std::weak_ptr<Connection>> list_;
};

// The part of a server the host drives.  Connection is defined in the
// server's own source, so each server instantiates this there (an extern
// template in its header).
template <class Connection>
class ListeningServer {
public:
    boost::asio::ip::tcp::endpoint local_endpoint() const;
    void print_listening() const;
    // Stops accepting and closes every connection at once (shutdown).
    void stop();
    // Stops accepting; connections finish what they are writing.
    void stop_accepting();
    // No connection is open any more (each has written its last bytes).
    bool all_closed();

protected:
    ListeningServer(boost::asio::io_context &io, const char *name, const std::string &address)
        : listener_(io, name, address)
    {
    }
    ~ListeningServer() = default;

    Listener listener_;
    ConnectionList<Connection> connections_;

private:
    bool stopped_ = false;
};

template <class Connection>
boost::asio::ip::tcp::endpoint ListeningServer<Connection>::local_endpoint() const
{
    return listener_.local_endpoint();
}

template <class Connection>
void ListeningServer<Connection>::print_listening() const
{
    listener_.print_listening();
}

template <class Connection>
void ListeningServer<Connection>::stop()
{
    if (stopped_) return;
    stopped_ = true;
    listener_.close();
    connections_.abort_all();
}

template <class Connection>
void ListeningServer<Connection>::stop_accepting()
{
    listener_.close();
}

template <class Connection>
bool ListeningServer<Connection>::all_closed()
{
    return connections_.all_closed();
}

}  // namespace karven::host::transports
