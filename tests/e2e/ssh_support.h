// An SSH caller for the end-to-end tests: libssh's client on 127.0.0.1,
// password logon, a shell with a pty, and waits for text to arrive.
#pragma once

#include <libssh/libssh.h>

#include <chrono>
#include <string>

#include "tests/e2e/e2e_support.h"

namespace karven::e2e {

class SshClient {
public:
    // `from`: the local address the client's socket is bound to.
    SshClient(int port, const std::string &user, const std::string &from = "")
    {
        session_ = ssh_new();
        const long timeout = 20;
        const int no = 0;
        ssh_options_set(session_, SSH_OPTIONS_HOST, "127.0.0.1");
        if (!from.empty()) ssh_options_set(session_, SSH_OPTIONS_BINDADDR, from.c_str());
        ssh_options_set(session_, SSH_OPTIONS_PORT, &port);
        ssh_options_set(session_, SSH_OPTIONS_USER, user.c_str());
        ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &timeout);
        ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &no);
        connected_ = ssh_connect(session_) == SSH_OK;
    }
    ~SshClient()
    {
        if (channel_) ssh_channel_free(channel_);
        ssh_disconnect(session_);
        ssh_free(session_);
    }
    bool connected() const { return connected_; }
    int password(const std::string &pw) { return ssh_userauth_password(session_, nullptr, pw.c_str()); }

    bool open_shell(int width, int height)
    {
        channel_ = ssh_channel_new(session_);
        return channel_ && ssh_channel_open_session(channel_) == SSH_OK &&
               ssh_channel_request_pty_size(channel_, "xterm", width, height) == SSH_OK &&
               ssh_channel_request_shell(channel_) == SSH_OK;
    }
    // Opens a session channel and asks to run a command in it: the answer.
    int exec(const std::string &command)
    {
        channel_ = ssh_channel_new(session_);
        if (!channel_ || ssh_channel_open_session(channel_) != SSH_OK) return SSH_ERROR;
        return ssh_channel_request_exec(channel_, command.c_str());
    }
    // Opens a session channel and asks for a subsystem in it: the answer.
    int subsystem(const std::string &name)
    {
        channel_ = ssh_channel_new(session_);
        if (!channel_ || ssh_channel_open_session(channel_) != SSH_OK) return SSH_ERROR;
        return ssh_channel_request_subsystem(channel_, name.c_str());
    }
    void resize(int width, int height) { ssh_channel_change_pty_size(channel_, width, height); }
    void line(const std::string &text) { send(text + "\r"); }
    void send(const std::string &bytes) { ssh_channel_write(channel_, bytes.data(), bytes.size()); }

    // Reads until `what` arrives: what came up to its end (the rest kept).
    std::string expect(const std::string &what, std::chrono::seconds limit = std::chrono::seconds(15))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto got = take_through(text_, what)) return std::move(*got);
            if (std::chrono::steady_clock::now() > end || !read_some(200)) {
                ADD_FAILURE() << "timed out waiting for \"" << what << "\"; received:\n" << text_;
                return text_;
            }
        }
    }
    // Everything the channel still sends until it closes; stderr too.
    std::string until_closed()
    {
        std::string all;
        char buf[1024];
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        // What came before the close is read even when the close came first.
        for (bool last = false; !last && std::chrono::steady_clock::now() < end;) {
            last = ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_);
            for (int is_stderr : {0, 1}) {
                int n;
                while ((n = ssh_channel_read_timeout(channel_, buf, sizeof buf, is_stderr, 100)) > 0)
                    all.append(buf, static_cast<std::size_t>(n));
            }
        }
        return all;
    }

private:
    bool read_some(int ms)
    {
        char buf[4096];
        int n = ssh_channel_read_timeout(channel_, buf, sizeof buf, 0, ms);
        if (n < 0) return false;
        text_.append(buf, static_cast<std::size_t>(n));
        return !(n == 0 && ssh_channel_is_eof(channel_));
    }

    ssh_session session_ = nullptr;
    ssh_channel channel_ = nullptr;
    bool connected_ = false;
    std::string text_;
};

}  // namespace karven::e2e
