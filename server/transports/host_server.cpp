#include "server/graphical/clients.h"
#include "server/transports/host_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <csignal>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>

#include "module_api/services.h"
#include "server/engine/engine.h"
#include "server/transports/asio_loop.h"
#include "server/transports/control_socket.h"
#include "server/transports/telnet_server.h"
#include "server/session/session.h"
#include "server/transports/ssh_server.h"
#include "server/transports/web_server.h"
#include "server/accounts/password_pool.h"

namespace karven::host::transports {

namespace asio = boost::asio;

int run_host(const HostSettings &settings, const RunSteps &steps)
{
    asio::io_context io(1);
    // Signals are caught from the start, so a stop during start-up still
    // ends in an orderly shutdown.
    asio::signal_set signals(io, SIGINT, SIGTERM);
    // SIGHUP reads the web endpoint's certificate again (a renewal); it no
    // longer ends the host.
    asio::signal_set hangups(io, SIGHUP);
    std::signal(SIGPIPE, SIG_IGN);

    EngineLoop loop(io, settings.send_threads == send_threads_auto ? SendRound::automatic_threads()
                                                                   : static_cast<unsigned>(settings.send_threads));
    // A port that is taken or not ours fails here, before the data folder,
    // the modules or the audit trail are touched.  A listener set to "off"
    // is never opened.
    std::optional<TelnetServer> telnet;
    std::optional<WebServer> web;
    std::optional<SshServer> ssh;
    if (!listener_is_off(settings.telnet)) telnet.emplace(loop, settings.telnet);
    if (!listener_is_off(settings.web)) web.emplace(loop, settings);
    if (!listener_is_off(settings.ssh)) ssh.emplace(loop, settings);
    auto each_listener = [&](auto &&fn) {
        if (telnet) fn(*telnet);
        if (web) fn(*web);
        if (ssh) fn(*ssh);
    };
    if (steps.before_engine) steps.before_engine();

    engine_start(settings, session_dialogues(), client_layer());
    struct EngineGuard {
        bool armed = true;
        ~EngineGuard()
        {
            if (armed && engine_running()) engine_stop();
        }
    } engine_guard;
    ControlSocket control(loop);
    control.start();

    each_listener([](auto &server) { server.start(); });
    each_listener([](auto &server) { server.print_listening(); });
    std::fflush(stdout);
    if (steps.started) steps.started();

    // After the engine stopped, the connections still write their last
    // lines (the shutdown notice); a caller who does not read is not waited
    // for long.
    asio::steady_timer drain(io);
    int drain_ticks = 0;
    std::function<void()> wait_for_goodbyes = [&] {
        bool all_closed = true;
        each_listener([&](auto &server) { all_closed = all_closed && server.all_closed(); });
        if (all_closed || ++drain_ticks > 40) {
            each_listener([](auto &server) { server.stop(); });
            io.stop();
            return;
        }
        drain.expires_after(std::chrono::milliseconds(50));
        drain.async_wait([&](const boost::system::error_code &e) {
            if (!e) wait_for_goodbyes();
        });
    };
    signals.async_wait([&](const boost::system::error_code &ec, int signo) {
        if (ec) return;
        gprintf("signal %d: shutting down\n", signo);
        each_listener([](auto &server) { server.stop_accepting(); });
        control.stop();
        hangups.cancel();
        engine_guard.armed = false;
        engine_stop();
        loop.stop();
        wait_for_goodbyes();
    });

    std::function<void()> wait_for_hangup = [&] {
        hangups.async_wait([&](const boost::system::error_code &ec, int) {
            if (ec) return;
            if (!web || !web->reload_certificate())
                gprintf("signal %d: nothing to read again (the web endpoint has no certificate)\n", SIGHUP);
            wait_for_hangup();
        });
    };
    wait_for_hangup();

    loop.settle();
    io.run();
    password_pool_stop();
    std::printf("stopped\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace karven::host::transports
