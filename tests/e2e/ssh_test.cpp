// Terminal users over SSH: logon by the SSH user name and password through
// the same checks as telnet, the pty size as the terminal size, and
// everything that is no interactive shell refused.  The client is libssh's.
#include <libssh/libssh.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/ssh_support.h"

namespace karven::e2e {

namespace {

using Clock = std::chrono::steady_clock;

class SshTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        make_folder(dir.path());
        server = std::make_unique<ServerProcess>(dir.path());
        ASSERT_GT(server->ssh_port(), 0);
    }

    TempDir dir;
    std::unique_ptr<ServerProcess> server;
};

int count_of(const std::string &s, const std::string &what)
{
    int n = 0;
    for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
    return n;
}

// Logs on with Alice's password and waits for the main menu of an 80x24 shell.
void shell_as_alice(SshClient &alice)
{
    ASSERT_TRUE(alice.connected());
    ASSERT_EQ(alice.password("alice1"), SSH_AUTH_SUCCESS);
    ASSERT_TRUE(alice.open_shell(80, 24));
    alice.expect("? for help): ");
}

// A logon notice reaches a shell at its empty prompt on a line of its own,
// with the prompt drawn again under it.
TEST_F(SshTest, ANoticeLeavesThePromptBelowIt)
{
    SshClient alice(server->ssh_port(), "alice");
    ASSERT_NO_FATAL_FAILURE(shell_as_alice(alice));
    Client sysop(server->port());
    logon(sysop, "Sysop", "sysop1");
    const std::string erase = "\r" + std::string(std::string("Main menu (? for help): ").size(), ' ') + "\r";
    EXPECT_NE(alice.expect("Say hello!").find(erase), std::string::npos);
    alice.expect("\r\nMain menu (? for help): ");
}

TEST_F(SshTest, TheHostKeyIsMadeByInitAndPrivate)
{
    const auto key = dir.path() / "ssh_host_ed25519_key";
    ASSERT_TRUE(std::filesystem::exists(key));
    EXPECT_EQ(std::filesystem::status(key).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(SshTest, LogsOnByUserNameAndUsesGlobalCommandsInItsWindow)
{
    SshClient alice(server->ssh_port(), "alice");
    ASSERT_NO_FATAL_FAILURE(shell_as_alice(alice));
    ASSERT_TRUE(server->console_shows("logon: Alice from 127.0.0.1"));

    alice.line("=U");
    EXPECT_NE(alice.expect("? for help): ").find("Alice"), std::string::npos);
    // The screen pause wraps rows at the window's width: a narrow window
    // holds fewer lines of the command list on its first page.
    const std::string more = "-- More --";
    alice.line("=SP");  // a toggle, from whatever the account had
    alice.expect("Screen pause is now o");
    if (alice.expect(".") == "ff.") {
        alice.line("=SP");
        alice.expect("Screen pause is now on.");
    }
    alice.line("=H");
    const std::string wide = alice.expect(more);
    alice.line("N");
    alice.expect("? for help): ");
    alice.resize(30, 24);
    alice.line("=H");
    const std::string narrow = alice.expect(more);
    EXPECT_LT(count_of(narrow, "\r\n"), count_of(wide, "\r\n")) << "wide:\n" << wide << "\nnarrow:\n" << narrow;
    alice.line("N");
    alice.expect("? for help): ");

    // German text arrives as UTF-8: SSH speaks nothing else.
    alice.line("l");
    alice.expect("Language number");
    alice.line("2");
    alice.expect("Hauptmenü (? für Hilfe): ");
}

TEST_F(SshTest, TheFullScreenPreferenceFormTakesKeysAndItsChangesHold)
{
    SshClient alice(server->ssh_port(), "alice");
    ASSERT_NO_FATAL_FAILURE(shell_as_alice(alice));
    edit_preferences_full_screen_as_alice({[&](const std::string &bytes) { alice.send(bytes); },
                                           [&](const std::string &what) { return alice.expect(what); }});
}

TEST_F(SshTest, AWrongPasswordIsRefusedWithTheBackOffAndLogged)
{
    {
        SshClient guess(server->ssh_port(), "Alice");
        ASSERT_TRUE(guess.connected());
        EXPECT_EQ(guess.password("wrong99"), SSH_AUTH_DENIED);
    }
    ASSERT_TRUE(server->console_shows("logon refused: user id \"Alice\" from 127.0.0.1"));
    EXPECT_EQ(server->console().find("wrong99"), std::string::npos) << "the password reached the log";

    // The next check of the account waits out its back-off, from any connection.
    SshClient owner(server->ssh_port(), "Alice");
    ASSERT_TRUE(owner.connected());
    const auto start = Clock::now();
    EXPECT_EQ(owner.password("alice1"), SSH_AUTH_SUCCESS);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900));
}

TEST_F(SshTest, ASuspendedAccountIsRefused)
{
    Client sysop(server->port());
    logon(sysop, "Sysop", "sysop1");
    at_menu(sysop, "=SU Alice");

    SshClient alice(server->ssh_port(), "Alice");
    ASSERT_TRUE(alice.connected());
    EXPECT_EQ(alice.password("alice1"), SSH_AUTH_DENIED);
    EXPECT_TRUE(server->console_shows("logon refused: Alice from 127.0.0.1 is suspended"));
}

TEST_F(SshTest, ACommandInPlaceOfAShellIsRefusedWithAMessage)
{
    SshClient alice(server->ssh_port(), "Alice");
    ASSERT_TRUE(alice.connected());
    ASSERT_EQ(alice.password("alice1"), SSH_AUTH_SUCCESS);
    EXPECT_NE(alice.exec("cat /etc/passwd"), SSH_OK);
    EXPECT_NE(alice.until_closed().find("interactive shell only"), std::string::npos);
    EXPECT_TRUE(server->console_shows("refused a command (exec)"));
}

// The right password alone takes nothing over: a command, a subsystem or no
// channel at all leaves the account's session on line as it was; only the
// shell ends it.
TEST_F(SshTest, OnlyAGrantedShellTakesOverTheSessionOnLine)
{
    Client sysop(server->port());
    logon(sysop, "Sysop", "sysop1");
    struct Case {
        const char *what;
        std::function<void(SshClient &)> ask;
    };
    const std::vector<Case> refused = {
        {"exec", [](SshClient &ssh) { EXPECT_NE(ssh.exec("ls"), SSH_OK); }},
        {"sftp", [](SshClient &ssh) { EXPECT_NE(ssh.subsystem("sftp"), SSH_OK); }},
        {"no channel", [](SshClient &) {}},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.what);
        {
            SshClient ssh(server->ssh_port(), "Sysop");
            ASSERT_TRUE(ssh.connected());
            ASSERT_EQ(ssh.password("sysop1"), SSH_AUTH_SUCCESS);
            c.ask(ssh);
        }
        sysop.line("=U");  // still on line: the menu comes back
        EXPECT_EQ(sysop.expect(main_menu).find("taken over"), std::string::npos);
    }
    EXPECT_EQ(server->console().find("takes over the session"), std::string::npos) << server->console();

    SshClient shell(server->ssh_port(), "Sysop");
    ASSERT_TRUE(shell.connected());
    ASSERT_EQ(shell.password("sysop1"), SSH_AUTH_SUCCESS);
    ASSERT_TRUE(shell.open_shell(80, 24));
    shell.expect("? for help): ");
    EXPECT_NE(sysop.until_closed().find("taken over by a new logon"), std::string::npos);
    EXPECT_TRUE(server->console_shows("takes over the session on channel"));
}

// Silent sockets of one address hold a few of the places at the key
// exchange, each for the handshake's seconds only: a caller from another
// address logs on at once, before any of them has timed out.
TEST_F(SshTest, IdleSocketsOfOneAddressLockNobodyElseOut)
{
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 40; ++i) idle.push_back(std::make_unique<Client>(server->ssh_port()));
    ASSERT_TRUE(server->console_shows("ssh: connection from 127.0.0.1 refused: 4 connections from it are at the logon"));

    SshClient alice(server->ssh_port(), "alice", "127.0.0.2");
    ASSERT_NO_FATAL_FAILURE(shell_as_alice(alice));
    const std::string at_logon = server->console();
    EXPECT_EQ(at_logon.find("no key exchange"), std::string::npos) << "she waited for a place to free:\n" << at_logon;
    EXPECT_EQ(count_of(at_logon, "refused: 4 connections from it"), 1) << "36 refusals are one line:\n" << at_logon;

    // The admitted ones got the server's banner; the server closes them all.
    int admitted = 0;
    for (auto &socket : idle) admitted += socket->until_closed().starts_with("SSH-2.0-") ? 1 : 0;
    EXPECT_EQ(admitted, 4);
    EXPECT_TRUE(server->console_shows("no key exchange within 10 s; line closed"));
    alice.line("=U");
    alice.expect("? for help): ");
}

}  // namespace

}  // namespace karven::e2e
