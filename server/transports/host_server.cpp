#include "server/transports/host_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <csignal>
#include <chrono>
#include <cstdio>
#include <functional>

#include "module_api/services.h"
#include "server/engine/engine.h"
#include "server/transports/asio_loop.h"
#include "server/transports/telnet_server.h"
#include "server/session/session.h"
#include "server/transports/ssh_server.h"
#include "server/transports/web_server.h"
#include "server/accounts/password_pool.h"

namespace karven::host::net {

namespace asio = boost::asio;

int run_host(const HostSettings &settings, const RunSteps &steps)
{
    asio::io_context io(1);
    // Signals are caught from the start, so a stop during start-up still
    // ends in an orderly shutdown.
    asio::signal_set signals(io, SIGINT, SIGTERM);
    std::signal(SIGPIPE, SIG_IGN);

    EngineLoop loop(io);
    // A port that is taken or not ours fails here, before the data folder,
    // the modules or the audit trail are touched.
    TelnetServer telnet(loop, settings.telnet);
    WebServer web(loop, settings);
    SshServer ssh(loop, settings);
    if (steps.before_engine) steps.before_engine();

    engine_start(settings, session_dialogues());
    struct EngineGuard {
        bool armed = true;
        ~EngineGuard()
        {
            if (armed && engine_running()) engine_stop();
        }
    } engine_guard;

    telnet.start();
    web.start();
    ssh.start();
    telnet.print_listening();
    web.print_listening();
    ssh.print_listening();
    std::fflush(stdout);
    if (steps.started) steps.started();

    // After the engine stopped, the connections still write their last
    // lines (the shutdown notice); a caller who does not read is not waited
    // for long.
    asio::steady_timer drain(io);
    int drain_ticks = 0;
    std::function<void()> wait_for_goodbyes = [&] {
        if ((telnet.all_closed() && web.all_closed() && ssh.all_closed()) || ++drain_ticks > 40) {
            telnet.stop();
            web.stop();
            ssh.stop();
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
        telnet.stop_accepting();
        web.stop_accepting();
        ssh.stop_accepting();
        engine_guard.armed = false;
        engine_stop();
        loop.stop();
        wait_for_goodbyes();
    });

    loop.settle();
    io.run();
    password_pool_stop();
    std::printf("stopped\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace karven::host::net
