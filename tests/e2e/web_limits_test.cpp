// The web endpoint under abuse, over real sockets: the origin check against
// a rebound name, requests too large for it, a WebSocket protocol error
// with the TCP connection left open, and idle connections by the thousand.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/web_support.h"

namespace karven::e2e {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class WebLimitsTest : public ServerTest {};

std::string upgrade_request(const std::string &host, const std::string &origin)
{
    return "GET /ws HTTP/1.1\r\nHost: " + host + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
           "Sec-WebSocket-Protocol: karven.cs\r\nOrigin: " + origin + "\r\n\r\n";
}

// A page on a name rebound to this machine sends its own name as Host and
// Origin alike: only the endpoint's address (and names for it) count.
TEST_F(WebLimitsTest, TheOriginIsComparedWithTheEndpointNotWithHost)
{
    const int port = server->web_port();
    const std::string p = std::to_string(port);
    EXPECT_EQ(http_status(port, upgrade_request("evil.example:" + p, "http://evil.example:" + p)), 403);
    EXPECT_EQ(http_status(port, upgrade_request("127.0.0.1:" + p, "http://evil.example:" + p)), 403);
    EXPECT_TRUE(server->console_shows("origin \"http://evil.example:" + p + "\" refused"));
    for (const std::string &own : {"http://127.0.0.1:" + p, "http://localhost:" + p, "http://LOCALHOST:" + p}) {
        SCOPED_TRACE(own);
        EXPECT_EQ(http_status(port, upgrade_request("evil.example:" + p, own)), 101);
    }
    // Another port of this machine is another origin.
    EXPECT_EQ(http_status(port, upgrade_request("127.0.0.1:" + p, "http://127.0.0.1:1")), 403);
}

TEST_F(WebLimitsTest, OversizedRequestsAreAnsweredNotReset)
{
    const int port = server->web_port();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    std::string headers;
    for (int i = 0; i < 2000; ++i) headers += "X-Filler-" + std::to_string(i) + ": x\r\n";
    struct Case {
        const char *what;
        std::string request;
        std::size_t body;
        int status;
    };
    const Case cases[] = {
        {"9 KB URL", "GET /" + std::string(9 * 1024, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 0, 414},
        {"2,000 headers", "GET / HTTP/1.1\r\n" + host + headers + "\r\n", 0, 431},
        {"100 MB body", "POST / HTTP/1.1\r\n" + host + "Content-Length: 100000000\r\n\r\n", 256 * 1024, 413},
        {"malformed", "GET / HTTP/9\r\n" + host + "\r\n", 0, 400},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(http_status(port, c.request, c.body), c.status);
    }
    // The endpoint goes on serving.
    EXPECT_EQ(http_get(port, "/").status, 200);
}

// Whether Alice is in the who list the Sysop's terminal shows.
bool alice_listed(Client &sysop)
{
    sysop.line("w");
    const std::string list = sysop.expect(" on line.");
    sysop.expect(main_menu);
    return list.find("Alice") != std::string::npos;
}

// After a protocol error the server's close frame goes out; a client that
// neither answers it nor closes its TCP connection is closed after the close
// handshake's time, and its session ends then.
TEST_F(WebLimitsTest, AProtocolErrorEndsTheSessionThoughTheClientKeepsTcpOpen)
{
    Client sysop(server->port());
    logon(sysop, "Sysop", "sysop1");
    struct Case {
        const char *what;
        std::string frame;  // a masked client frame with a zero mask
    };
    const Case cases[] = {
        {"invalid UTF-8", std::string("\x81\x82\0\0\0\0\xc3\x28", 8)},
        {"reserved opcode", std::string("\x83\x80\0\0\0\0", 6)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WebSocketClient alice(server->web_port(), "karven.cs");
        alice.expect("hello");
        alice.send(json{{"op", "logon"}, {"user", "Alice"}, {"password", "alice1"}});
        ASSERT_TRUE(alice.expect("logon", 30s)["ok"].get<bool>());
        ASSERT_TRUE(alice_listed(sysop));
        alice.send_raw(c.frame);
        const auto sent = std::chrono::steady_clock::now();
        while (alice_listed(sysop) && std::chrono::steady_clock::now() - sent < 20s) std::this_thread::sleep_for(200ms);
        const auto took = std::chrono::steady_clock::now() - sent;
        EXPECT_LT(took, 10s) << "Alice stayed on line "
                             << std::chrono::duration_cast<std::chrono::seconds>(took).count() << " s";
    }
}

// The descriptor limit of a server process started from here.
class FileLimit {
public:
    explicit FileLimit(rlim_t soft)
    {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit r = saved_;
        r.rlim_cur = std::min(soft, saved_.rlim_max);
        setrlimit(RLIMIT_NOFILE, &r);
    }
    ~FileLimit() { restore(); }
    void restore() { setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

// Sockets connected to `port` from 127.0.0.1 that send nothing.
std::vector<int> idle_connections(int port, int count)
{
    std::vector<int> fds;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) {
            ADD_FAILURE() << "socket " << i << ": " << std::strerror(errno);
            break;
        }
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            ADD_FAILURE() << "connect " << i << ": " << std::strerror(errno);
            ::close(fd);
            break;
        }
        fds.push_back(fd);
    }
    return fds;
}

struct Closer {
    std::vector<int> fds;
    ~Closer()
    {
        for (int fd : fds) ::close(fd);
    }
};

constexpr int idle_count = 1500;
// The file limit a service gets from systemd unless its unit sets one.
constexpr rlim_t service_file_limit = 1024;

// 1,500 idle HTTP connections from one address, against a server with the
// file limit of a service that sets none: a caller from another address
// still logs on at once, by telnet and by the web.
TEST(WebIdleConnections, ACallerFromAnotherAddressStillLogsOn)
{
    TempDir dir;
    make_folder(dir.path());
    FileLimit limit(service_file_limit);
    ServerProcess server(dir.path());
    limit.restore();
    ASSERT_GT(server.web_port(), 0) << server.console();
    Closer idle{idle_connections(server.web_port(), idle_count)};
    ASSERT_EQ(static_cast<int>(idle.fds.size()), idle_count);
    EXPECT_TRUE(server.console_shows("web: connection from 127.0.0.1 refused: 32 connections from it are open"));

    const auto start = std::chrono::steady_clock::now();
    Client telnet(server.port(), 0, "127.0.0.2");
    ASSERT_TRUE(telnet.arrives("User-ID:", 2s));
    telnet.line("Alice");
    telnet.expect("Password:", 2s);
    telnet.line("alice1");
    telnet.expect(main_menu, 2s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

    const auto web_start = std::chrono::steady_clock::now();
    WebSocketClient web(server.web_port(), "karven.cs", "", {}, "127.0.0.2");
    ASSERT_TRUE(web.accepted());
    web.expect("hello", 2s);
    web.send(json{{"op", "logon"}, {"user", "Sysop"}, {"password", "sysop1"}});
    EXPECT_TRUE(web.expect("logon", 2s).value("ok", false));
    EXPECT_LT(std::chrono::steady_clock::now() - web_start, 2s);
}

// A server that lets one address take every descriptor it has still
// answers a new caller, busy, instead of leaving him without a word.
TEST(WebIdleConnections, AtTheFileLimitACallerHearsBusy)
{
    TempDir dir;
    make_folder(dir.path());
    ASSERT_NO_FATAL_FAILURE(
        edit_host_toml(dir.path(), "web_connections_per_address = 32", "web_connections_per_address = 65536"));
    ASSERT_NO_FATAL_FAILURE(edit_host_toml(dir.path(), "web_connections = 512", "web_connections = 65536"));
    FileLimit limit(service_file_limit);
    ServerProcess server(dir.path());
    limit.restore();
    ASSERT_GT(server.web_port(), 0) << server.console();
    Closer idle{idle_connections(server.web_port(), idle_count)};
    EXPECT_TRUE(server.console_shows("web: out of file descriptors; callers are answered busy and closed"));
    Client telnet(server.port(), 0, "127.0.0.2");
    EXPECT_NE(telnet.until_closed(5s).find("All lines are busy"), std::string::npos);
}

// Every caller behind a trusted proxy comes from the proxy's address: each
// is held to the limit per address by the address the proxy names for him,
// and the proxy's own connections to the ceiling alone.
TEST(WebProxiedConnections, ACallerBehindATrustedProxyIsCountedByHisOwnAddress)
{
    TempDir dir;
    make_folder(dir.path());
    ASSERT_NO_FATAL_FAILURE(
        edit_host_toml(dir.path(), "web_trusted_proxies = []", "web_trusted_proxies = [\"127.0.0.1\"]"));
    ASSERT_NO_FATAL_FAILURE(
        edit_host_toml(dir.path(), "web_connections_per_address = 32", "web_connections_per_address = 2"));
    ServerProcess server(dir.path());
    ASSERT_GT(server.web_port(), 0) << server.console();
    // More silent connections from the proxy than one address may hold.
    Closer silent{idle_connections(server.web_port(), 3)};
    auto via_proxy = [&](const std::string &caller) {
        return std::make_unique<WebSocketClient>(server.web_port(), "karven.cs", "",
                                                 std::vector<std::pair<std::string, std::string>>{
                                                     {"X-Forwarded-For", caller}});
    };
    std::vector<std::unique_ptr<WebSocketClient>> held;
    for (int i = 0; i < 2; ++i) {
        held.push_back(via_proxy("198.51.100.7"));
        ASSERT_TRUE(held.back()->accepted()) << i;
    }
    const std::string third = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                              "Sec-WebSocket-Protocol: karven.cs\r\nX-Forwarded-For: 198.51.100.7\r\n\r\n";
    EXPECT_EQ(http_status(server.web_port(), third), 503);
    EXPECT_TRUE(server.console_shows("web: connection from 198.51.100.7 refused: 2 connections from it are open"))
        << server.console();
    for (const char *other : {"198.51.100.8", "198.51.100.9", "2001:db8::5"}) {
        held.push_back(via_proxy(other));
        EXPECT_TRUE(held.back()->accepted()) << other;
    }
    // One of his connections ends: his place is free again.
    held.front()->close();
    held.front().reset();
    bool again = false;
    for (int i = 0; i < 50 && !again; ++i) {
        again = via_proxy("198.51.100.7")->accepted();
        if (!again) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(again);
}

// A caller who comes back again and again while every line is taken is
// told each time, and logged once, not once a call.
TEST(WebAllLinesBusy, RepeatedCallersAreLoggedOnceEach)
{
    TempDir dir;
    make_folder(dir.path());
    ServerProcess server(dir.path(), {"--channels", "1"});
    ASSERT_GT(server.port(), 0) << server.console();
    Client first(server.port());
    first.expect("User-ID:");
    for (int i = 0; i < 10; ++i) {
        WebSocketClient term(server.web_port(), "karven.term");
        ASSERT_TRUE(term.accepted());
        EXPECT_NE(term.expect_text("All lines are busy").find("All lines are busy"), std::string::npos) << i;
        WebSocketClient cs(server.web_port(), "karven.cs");
        ASSERT_TRUE(cs.accepted());
        EXPECT_EQ(cs.expect("error").value("reason", ""), "all lines busy") << i;
    }
    ASSERT_TRUE(server.console_shows("client 127.0.0.1:"));
    const std::string console = server.console();
    auto count = [&](const std::string &what) {
        int n = 0;
        for (auto at = console.find(what); at != std::string::npos; at = console.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("all lines busy"), 2) << console;
    EXPECT_EQ(count("web 127.0.0.1:"), 1) << console;
}

// An idle keep-alive connection is closed soon after its last answer, and
// one that never finishes its first request soon after connecting.
TEST_F(WebLimitsTest, IdleAndDribblingConnectionsAreClosed)
{
    Client keep_alive(server->web_port());
    keep_alive.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    keep_alive.expect("</html>");
    const auto answered = std::chrono::steady_clock::now();
    keep_alive.until_closed(15s);
    EXPECT_LT(std::chrono::steady_clock::now() - answered, 8s);

    Client dribbler(server->web_port());
    const auto connected = std::chrono::steady_clock::now();
    dribbler.send("GET / HTTP/1.1\r\nX-Slow: x\r\n");
    dribbler.until_closed(15s);
    EXPECT_LT(std::chrono::steady_clock::now() - connected, 13s);
}

}  // namespace
}  // namespace karven::e2e
