// The web endpoint over TLS against the real server, with certificates made
// here: a graphical client and the page over wss and https, plain http
// refused, renewals taken without a restart, a stalled handshake cut off,
// and files that stop the start naming their setting.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <regex>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/web_support.h"

namespace karven::e2e {
namespace {

using nlohmann::json;

// A renewal replaces a file whole (certbot switches a link): written beside
// it, then renamed over it.
void replace_file(const fs::path &file, const std::string &text)
{
    const fs::path next = file.string() + ".next";
    std::ofstream(next, std::ios::binary) << text;
    fs::rename(next, file);
}

// host.toml's two TLS lines set to `certificate` and `key` ("" for none).
void set_tls_files(const fs::path &data, const std::string &certificate, const std::string &key)
{
    std::string text;
    {
        std::ifstream in(data / "host.toml");
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    text = std::regex_replace(text, std::regex("\nweb_tls_certificate = [^\n]*"),
                              "\nweb_tls_certificate = \"" + certificate + "\"");
    text = std::regex_replace(text, std::regex("\nweb_tls_key = [^\n]*"), "\nweb_tls_key = \"" + key + "\"");
    std::ofstream(data / "host.toml", std::ios::trunc) << text;
}

class WebTlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        make_folder(dir.path());
        fs::create_directory(dir.path() / "tls");
        replace_file(certificate_file(), first.certificate_pem);
        replace_file(key_file(), first.key_pem);
        // Names in the data folder.
        set_tls_files(dir.path(), "tls/cert.pem", "tls/key.pem");
        server = std::make_unique<ServerProcess>(dir.path());
        ASSERT_GT(server->web_port(), 0) << server->console();
        port = server->web_port();
    }
    fs::path certificate_file() const { return dir.path() / "tls" / "cert.pem"; }
    fs::path key_file() const { return dir.path() / "tls" / "key.pem"; }

    TempDir dir;
    const TestCertificate first = make_test_certificate("first.test");
    const TlsTrust trusts_first{first.certificate_pem};
    std::unique_ptr<ServerProcess> server;
    int port = 0;
};

TEST_F(WebTlsTest, AClientAndThePageWorkOverTls)
{
    Client sysop(server->port());
    logon(sysop, "Sysop", "sysop1");
    at_menu(sysop, "=Alice sent over the terminal");

    WsUser alice(port, "Alice", "alice1", &trusts_first);
    ASSERT_TRUE(alice.ok);
    json note = alice.request({{"op", "read"}, {"name", "sau:gqn "}, {"args", "0"}})["data"]["object"];
    EXPECT_EQ(note["from"], "Sysop");
    EXPECT_EQ(note["text"], "sent over the terminal");
    json sent =
        alice.request({{"op", "write"}, {"name", "sau:wqn"}, {"payload", {{"to", note["from"]}, {"text", "got it"}}}});
    EXPECT_EQ(sent["data"]["text"].get<std::string>().rfind("Quick note sent to Sysop.", 0), 0u) << sent;
    sysop.expect("A quick note from Alice");

    const HttpAnswer page = http_get(port, "/", &trusts_first);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("<title>KARVEN</title>"), std::string::npos);
    // The page's own https origin may open the terminal.
    WebSocketClient terminal(port, "karven.term", "https://127.0.0.1:" + std::to_string(port), {}, "", &trusts_first);
    ASSERT_TRUE(terminal.accepted());
    terminal.expect_text("User-ID:");
}

TEST_F(WebTlsTest, PlainHttpAndUntrustingClientsAreRefusedAndServingGoesOn)
{
    const HttpAnswer plain = http_get(port, "/");
    EXPECT_EQ(plain.status, 400);
    EXPECT_NE(plain.body.find("https only"), std::string::npos) << plain.body;
    EXPECT_FALSE(WebSocketClient(port, "karven.cs").accepted());
    EXPECT_TRUE(server->console_shows("plain http on the https endpoint refused"));

    // A client that trusts another certificate ends its handshake.
    const TlsTrust trusts_other{make_test_certificate("other.test").certificate_pem};
    EXPECT_EQ(http_get(port, "/", &trusts_other).status, 0);
    EXPECT_EQ(http_get(port, "/", &trusts_first).status, 200);
}

TEST_F(WebTlsTest, ARenewedCertificateIsTakenByTheNextConnection)
{
    WsUser alice(port, "Alice", "alice1", &trusts_first);
    ASSERT_TRUE(alice.ok);
    const TestCertificate second = make_test_certificate("second.test");
    const TlsTrust trusts_second{second.certificate_pem};

    // Half a renewal (the new certificate, the old key) is not taken: the
    // old pair is served on.
    replace_file(certificate_file(), second.certificate_pem);
    EXPECT_EQ(http_get(port, "/", &trusts_first).status, 200);
    EXPECT_TRUE(server->console_shows("the certificate was not read again, the one in use stays"));
    EXPECT_EQ(http_get(port, "/", &trusts_first).status, 200);

    replace_file(key_file(), second.key_pem);
    EXPECT_EQ(http_get(port, "/", &trusts_second).status, 200);
    EXPECT_TRUE(server->console_shows("https with the certificate for second.test"));
    EXPECT_EQ(http_get(port, "/", &trusts_first).status, 0);
    // A session begun on the old certificate goes on.
    EXPECT_TRUE(alice.request({{"op", "read"}, {"name", "sa:who"}})["data"]["list"].is_array());
}

TEST_F(WebTlsTest, SighupReadsTheCertificateAtOnceAndTheHostRuns)
{
    const TestCertificate renewed = make_test_certificate("renewed.test");
    replace_file(key_file(), renewed.key_pem);
    replace_file(certificate_file(), renewed.certificate_pem);
    ASSERT_EQ(::kill(server->pid(), SIGHUP), 0);
    // Read before any connection asks for it.
    EXPECT_TRUE(server->console_shows("https with the certificate for renewed.test"));
    const TlsTrust trusts_renewed{renewed.certificate_pem};
    EXPECT_EQ(http_get(port, "/", &trusts_renewed).status, 200);

    // A SIGHUP with the files unchanged serves them on; one with a key
    // gone keeps what is in use.
    fs::remove(key_file());
    ASSERT_EQ(::kill(server->pid(), SIGHUP), 0);
    EXPECT_TRUE(server->console_shows("the one in use stays: web_tls_key"));
    EXPECT_EQ(http_get(port, "/", &trusts_renewed).status, 200);
}

// A handshake begun and never finished holds its descriptor only so long.
TEST_F(WebTlsTest, AStalledHandshakeIsCutOff)
{
    Client stalled(port);
    stalled.send(std::string("\x16\x03\x01\x02\x00\x01", 6));  // a TLS record's head, then silence
    stalled.until_closed(20s);
    EXPECT_EQ(http_get(port, "/", &trusts_first).status, 200);
}

TEST(WebTlsStartup, BadFilesStopTheStartNamingTheSetting)
{
    TempDir dir;
    const fs::path data = dir.path() / "d";
    make_folder(data);
    const TestCertificate good = make_test_certificate("good.test"), other = make_test_certificate("other.test");
    replace_file(data / "cert.pem", good.certificate_pem);
    replace_file(data / "key.pem", good.key_pem);
    replace_file(data / "other-key.pem", other.key_pem);
    replace_file(data / "locked-key.pem", encrypted_key_pem(good, "secret"));
    replace_file(data / "junk.pem", "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n");
    const std::string in = data.string() + "/";
    struct Case {
        const char *certificate, *key;
        std::string fault;
    };
    const Case cases[] = {
        {"missing.pem", "key.pem",
         "web_tls_certificate " + in + "missing.pem: cannot be read (No such file or directory)"},
        {"cert.pem", "missing.pem", "web_tls_key " + in + "missing.pem: cannot be read (No such file or directory)"},
        {"junk.pem", "key.pem", "web_tls_certificate " + in + "junk.pem: no PEM certificate in it"},
        {"cert.pem", "junk.pem", "web_tls_key " + in + "junk.pem: no PEM private key in it"},
        {"cert.pem", "other-key.pem",
         "web_tls_key " + in + "other-key.pem: the key does not belong to the certificate in web_tls_certificate " +
             in + "cert.pem"},
        {"cert.pem", "locked-key.pem", "web_tls_key " + in + "locked-key.pem: the key is protected by a passphrase"},
        {"cert.pem", "", "web_tls_certificate is set without web_tls_key"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        set_tls_files(data, c.certificate, c.key);
        const CommandResult r = run_host_command({"run", "--data", data.string(), "--telnet", "127.0.0.1:0", "--web",
                                                  "127.0.0.1:0", "--ssh", "127.0.0.1:0"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.fault), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("listening"), std::string::npos) << r.out;
    }
    // The good pair starts.
    set_tls_files(data, "cert.pem", "key.pem");
    ServerProcess server(data);
    ASSERT_GT(server.web_port(), 0) << server.console();
    const TlsTrust trusts_good{good.certificate_pem};
    EXPECT_EQ(http_get(server.web_port(), "/", &trusts_good).status, 200);
}

}  // namespace
}  // namespace karven::e2e
