// karven-host's subcommands as an operator types them.
#include "tests/e2e/e2e_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "module_api/records.h"
#include "server/accounts/account_service.h"
#include "server/common/common.h"

namespace karven::e2e {

namespace {

// True for text whose first newline is also its last character: "bad\n" passes, while "bad" and
// "a\nb\n" do not. The empty test is needed because size() - 1 would wrap round to npos, the very
// value find returns for empty text.
bool one_line(const std::string &s)
{
    return !s.empty() && s.find('\n') == s.size() - 1;
}

// The password is cut out of init's output and used for a logon at the end, after a second init
// has been refused. That logon therefore also proves that the refused init left the Sysop's
// password alone.
TEST(CommandLine, InitPrintsAGeneratedPasswordOnceAndRefusesASecondInit)
{
    TempDir dir;
    auto data = (dir.path() / "d").string();
    auto first = run_host_command({"init", "--data", data});
    ASSERT_EQ(first.status, 0) << first.err;
    auto at = first.out.find("Sysop password: ");
    ASSERT_NE(at, std::string::npos) << first.out;
    // 16 is the length of "Sysop password: ". With the label at 0 and the newline at 24, the
    // password is the 8 characters from 16 on.
    std::string password = first.out.substr(at + 16, first.out.find('\n', at) - at - 16);
    EXPECT_GE(password.size(), 3u);

    // The password given here is acceptable, so the existing folder is the only ground for
    // refusal.
    auto again = run_host_command({"init", "--data", data, "--sysop-password", "other1"});
    EXPECT_NE(again.status, 0);
    EXPECT_TRUE(one_line(again.err)) << again.err;

    // The printed password is the Sysop's.
    ServerProcess server(data);
    Client c(server.port());
    logon(c, "Sysop", password);
}

TEST(CommandLine, RunCreatesAMissingFolderAndAnAddedUserLogsOn)
{
    TempDir dir;
    auto data = dir.path() / "fresh";
    {
        ServerProcess server(data);
        // The password is the last line of the start-up output, after the
        // line that the server listens.
        ASSERT_TRUE(server.console_shows("change it after the first logon.\n")) << server.console();
        const std::string console = server.console();
        // A missing telnet line fails this as well, because find then returns npos, which is not
        // less than any position.
        EXPECT_LT(console.find("telnet: listening on"), console.find("Sysop password: ")) << console;
        // The first server has to be gone before another starts on the same folder, since a folder
        // in use is refused.
        EXPECT_EQ(server.terminate(), 0);
    }
    auto add = run_host_command({"user", "add", "--data", data.string(), "--id", "Erna Blum", "--password", "erna12",
                                 "--sex", "f", "--ansi", "on", "--credits", "50", "--key", "EXTRA"});
    ASSERT_EQ(add.status, 0) << add.err;
    ServerProcess server(data);
    Client c(server.port());
    // Typed in lower case on purpose: the logon must find "Erna Blum" whatever the case, and the
    // console then shows the name as it was stored.
    logon(c, "erna blum", "erna12");
    // The console is one stream: once it shows the logon, all that the
    // start-up printed before it is there too.
    ASSERT_TRUE(server.console_shows("logon: Erna Blum from")) << server.console();
    EXPECT_EQ(server.console().find("Sysop password: "), std::string::npos) << "printed only once";
}

TEST(CommandLine, UserAddTakesAnsiOnAndOffInAnyCase)
{
    TempDir dir;
    auto data = dir.path() / "d";
    ASSERT_EQ(run_host_command({"init", "--data", data.string(), "--sysop-password", "sysop1"}).status, 0);
    // The index ties the two loops together: case i is added as "User" plus i by the tool and
    // looked up under the same name afterwards.
    const std::vector<std::pair<std::string, int>> cases = {{"ON", ANSI_ON}, {"on", ANSI_ON}, {"Off", ANSI_OFF}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto r = run_host_command({"user", "add", "--data", data.string(), "--id", "User" + std::to_string(i),
                                   "--password", "abc123", "--ansi", cases[i].first});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The account functions run inside the test process here and take their folder from a
    // process-wide setting. It is set before accounts_open, which is given no path, and put back
    // after accounts_close so that later tests find it unchanged.
    const fs::path saved = karven::host::data_dir();
    karven::host::set_data_dir(data);
    karven::host::accounts_open("SYSOP");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        account_rec rec{};
        ASSERT_TRUE(karven::host::load_account("User" + std::to_string(i), rec));
        EXPECT_EQ(rec.ansi_mode, cases[i].second) << "--ansi " << cases[i].first;
    }
    karven::host::accounts_close();
    karven::host::set_data_dir(saved);
}

TEST(CommandLine, ErrorsAreOneLineAndANonZeroExit)
{
    TempDir dir;
    auto data = (dir.path() / "d").string();
    ASSERT_EQ(run_host_command({"init", "--data", data, "--sysop-password", "sysop1"}).status, 0);

    // Each entry is meant to fail for one reason while the rest of it is acceptable. Several reuse
    // the id Bob, which works because none of them may create him; if one did, the later ones
    // would fail for a taken id instead. The run entries must be refused before serving starts, as
    // a running server would not return to the test.
    const std::vector<std::vector<std::string>> bad = {
        {"user", "add", "--data", data, "--id", "Bob", "--password", "x"},         // password too short
        {"user", "add", "--data", data, "--id", "Sysop", "--password", "abc123"},  // id taken
        {"user", "add", "--data", data, "--id", "Bob", "--password", "abc123", "--class", "NOSUCH"},
        {"user", "add", "--data", data, "--id", "Bob", "--password", "abc123", "--sex", "X"},
        {"user", "add", "--data", data, "--id", "Bob", "--password", "abc123", "--credits", "-5"},
        {"user", "add", "--data", data, "--id", "Bob", "--password", "abc123", "--credits", "99999999999"},
        {"user", "add", "--data", data, "--password", "abc123"},  // no id
        {"user", "add", "--data", (dir.path() / "none").string(), "--id", "Bob", "--password", "abc123"},
        {"audit", "--data", (dir.path() / "none").string()},
        {"snapshot", "--data", (dir.path() / "none").string()},
        {"run", "--data", data, "--telnet", "127.0.0.1:99999"},
        {"run", "--data", data, "--telnet", "nohostport"},
        {"run", "--data", data, "--channels", "0"},
        {"frobnicate"},
        {},
    };
    for (const auto &args : bad) {
        SCOPED_TRACE(testing::PrintToString(args));
        auto r = run_host_command(args);
        EXPECT_NE(r.status, 0);
        EXPECT_TRUE(one_line(r.err)) << r.err;
    }
}

TEST(CommandLine, SnapshotWritesTheStatisticsFileOfAStoppedHost)
{
    TempDir dir;
    auto data = dir.path() / "d";
    ASSERT_EQ(run_host_command({"init", "--data", data.string(), "--sysop-password", "sysop1"}).status, 0);
    auto r = run_host_command({"snapshot", "--data", data.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(data / "KARVEN2.DAT"));
}

TEST(CommandLine, AuditListsTheTrailOldestFirst)
{
    TempDir dir;
    auto data = (dir.path() / "d").string();
    ASSERT_EQ(run_host_command({"init", "--data", data, "--sysop-password", "sysop1"}).status, 0);
    // Asking for the trail of a folder no server has run on is not an error; only the exit status
    // is checked.
    auto empty = run_host_command({"audit", "--data", data});
    EXPECT_EQ(empty.status, 0) << empty.err;
    // Every start leaves the module's banner in the trail.
    for (int start = 0; start < 2; ++start) {
        ServerProcess server(data);
        EXPECT_EQ(server.terminate(), 0);
    }
    auto listed = run_host_command({"audit", "--data", data});
    EXPECT_EQ(listed.status, 0) << listed.err;
    std::vector<std::string> lines;
    // Cuts the output at each newline and drops anything after the last one: "a\nb\n" gives "a"
    // and "b", then the search from 4 finds nothing and the loop ends.
    for (std::size_t at = 0, nl; (nl = listed.out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(listed.out.substr(at, nl - at));
    ASSERT_GE(lines.size(), 2u) << listed.out;
    for (const auto &l : lines) {
        // "YYYY-MM-DD HH:MM:SS  caption  detail"
        EXPECT_EQ(l.substr(19, 2), "  ") << l;
        // The time stamp takes 19 characters and the gap two more, so the caption starts at 21 and
        // the search from there finds the gap before the detail.
        EXPECT_NE(l.find("  ", 21), std::string::npos) << l;
    }
    // Comparing as text is enough because the stamp has fixed widths and runs from year down to
    // second. Equal stamps are allowed, since both starts may fall within one second. Only the two
    // ends of the list are compared.
    EXPECT_LE(lines.front().substr(0, 19), lines.back().substr(0, 19));
}

TEST(CommandLine, CreditsOfUserAddAreRefusedInTheWordsOfTheOption)
{
    TempDir dir;
    auto data = (dir.path() / "d").string();
    ASSERT_EQ(run_host_command({"init", "--data", data, "--sysop-password", "sysop1"}).status, 0);
    // One value below zero, one far too large, and 2147483648, which is one more than a signed
    // 32-bit integer holds.
    for (const char *credits : {"-5", "99999999999", "2147483648"}) {
        auto r = run_host_command(
            {"user", "add", "--data", data, "--id", "Bob", "--password", "abc123", "--credits", credits});
        EXPECT_NE(r.status, 0) << credits;
        EXPECT_NE(r.err.find("paid credits"), std::string::npos) << r.err;
        // The operator typed --credits, so the message must speak of paid credits and not bring in
        // the free ones.
        EXPECT_EQ(r.err.find("free"), std::string::npos) << r.err;
    }
    // The largest value accepted, 2147483647. Using Bob again also shows that the refusals above
    // left no account behind under that id.
    auto most = run_host_command(
        {"user", "add", "--data", data, "--id", "Bob", "--password", "abc123", "--credits", "2147483647"});
    EXPECT_EQ(most.status, 0) << most.err;
}

// The pid a refusal names: "... (process 1234) ...".
std::string named_pid(const std::string &err)
{
    // "(process " is 9 characters long, so the number starts at at + 9 and runs to the closing
    // bracket. Without the marker the result is empty, which equals no real pid, and the caller's
    // comparison fails.
    const std::size_t at = err.find("(process ");
    if (at == std::string::npos) return "";
    return err.substr(at + 9, err.find(')', at) - at - 9);
}

TEST(CommandLine, ASecondServerAndASnapshotAreRefusedWhileTheFolderIsInUse)
{
    TempDir dir;
    auto data = dir.path() / "d";
    make_folder(data);
    ServerProcess server(data);
    ASSERT_GT(server.port(), 0);
    const std::string pid = std::to_string(server.pid());

    // Port 0 lets the kernel choose a free port for each listener, so a port clash cannot be what
    // stops the second server; only the folder in use can.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"run", "--data", data.string(), "--telnet", "127.0.0.1:0", "--web", "127.0.0.1:0",
                                   "--ssh", "127.0.0.1:0"},
          std::vector<std::string>{"snapshot", "--data", data.string()}}) {
        SCOPED_TRACE(args.front());
        auto r = run_host_command(args);
        EXPECT_NE(r.status, 0);
        EXPECT_TRUE(one_line(r.err)) << r.err;
        EXPECT_NE(r.err.find(data.string()), std::string::npos) << r.err;
        EXPECT_EQ(named_pid(r.err), pid) << r.err;
    }

    // Beside a running server: reading the trail and adding an account.
    EXPECT_EQ(run_host_command({"audit", "--data", data.string()}).status, 0);
    // The account is added by another process while the server runs, and the logon after it shows
    // that the server picks it up without a restart.
    auto add = run_host_command({"user", "add", "--data", data.string(), "--id", "Carl", "--password", "carl12"});
    EXPECT_EQ(add.status, 0) << add.err;
    Client c(server.port());
    logon(c, "Carl", "carl12");

    EXPECT_EQ(server.terminate(), 0);
    // The same snapshot that was refused above must now succeed, so the lock must not outlive a
    // normal stop.
    auto after = run_host_command({"snapshot", "--data", data.string()});
    EXPECT_EQ(after.status, 0) << "the lock ends with the server: " << after.err;
}

// A listening socket on a port of the kernel's choice, held by the test.
class TakenPort {
public:
    TakenPort()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The steps depend on each other and the chain stops at the first failure. The address is
        // bound with port 0, so the kernel picks one, and getsockname then writes the real port
        // into the same structure.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd_, 1) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            throw std::runtime_error("no port to take");
        port_ = ntohs(a.sin_port);
    }
    // The port stays taken just as long as the object lives, so a test has to keep it until its
    // last use of address().
    ~TakenPort() { ::close(fd_); }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(CommandLine, NothingIsCreatedOrWrittenBeforeArgumentsAndListenersAreChecked)
{
    TempDir dir;
    const TakenPort taken;
    struct Case {
        const char *what;
        std::vector<std::string> args;  // on the new folder "new"
    };
    // The cases share this one path, and none may create it. A folder left by one case would
    // therefore make the checks of the later ones fail too.
    const fs::path fresh = dir.path() / "new";
    const std::vector<Case> cases = {
        {"port out of range", {"run", "--data", fresh.string(), "--telnet", "127.0.0.1:99999"}},
        {"port taken", {"run", "--data", fresh.string(), "--telnet", taken.address()}},
        {"run: password too short", {"run", "--data", fresh.string(), "--sysop-password", "ab"}},
        {"init: password too short", {"init", "--data", fresh.string(), "--sysop-password", "ab"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto r = run_host_command(c.args);
        EXPECT_NE(r.status, 0);
        EXPECT_TRUE(one_line(r.err)) << r.err;
        EXPECT_FALSE(fs::exists(fresh)) << "the folder was created";
        // A password shown for a folder that was never made would be of no use to the operator.
        EXPECT_EQ(r.out.find("Sysop password"), std::string::npos) << r.out;
    }

    // An existing folder: a taken port leaves its audit trail as it was.
    const fs::path data = dir.path() / "d";
    make_folder(data);
    // Taken after the folder is set up and before the refused start, so any entry the start writes
    // makes the two listings differ.
    const std::string trail = run_host_command({"audit", "--data", data.string()}).out;
    auto r = run_host_command({"run", "--data", data.string(), "--telnet", taken.address()});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("cannot listen"), std::string::npos) << r.err;
    EXPECT_EQ(run_host_command({"audit", "--data", data.string()}).out, trail);
}

TEST(CommandLine, ANewUserClassThatNamesNoClassStopsTheStart)
{
    TempDir dir;
    auto data = dir.path() / "d";
    make_folder(data);
    // A fatal failure inside a helper only leaves that helper. The wrapper ends this test as well;
    // otherwise the run below would start with a valid class and serve instead of returning.
    ASSERT_NO_FATAL_FAILURE(edit_host_toml(data, "new_user_class = \"NEWUSER\"", "new_user_class = \"NOSUCH\""));
    auto r = run_host_command(
        {"run", "--data", data.string(), "--telnet", "127.0.0.1:0", "--web", "127.0.0.1:0", "--ssh", "127.0.0.1:0"});
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(one_line(r.err)) << r.err;
    EXPECT_NE(r.err.find("new_user_class"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("NOSUCH"), std::string::npos) << r.err;
}

// Every file and folder the host makes in a data folder is its owner's only.
void expect_private(const fs::path &data)
{
    // The folder is checked by itself because the recursive walk lists only what is inside it. It
    // must be exactly 0700 within the permission bits, while the entries need only have no group
    // or other bits, as files and folders differ in the owner's.
    EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
    for (const auto &entry : fs::recursive_directory_iterator(data)) {
        const fs::perms p = entry.status().permissions();
        EXPECT_EQ(p & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << entry.path();
    }
}

TEST(CommandLine, TheDataFolderIsPrivateToItsOwner)
{
    TempDir dir;
    ::umask(022);  // what a shell usually leaves; the host does not rely on it
    auto by_init = dir.path() / "init";
    // Two ways of making a folder are checked: make_folder here, and a server started on a missing
    // folder below. The umask set above is inherited by the child processes and would leave 0755
    // and 0644 if nothing tightened them.
    make_folder(by_init);
    expect_private(by_init);
    EXPECT_TRUE(fs::exists(by_init / "host.db"));

    auto by_run = dir.path() / "run";
    {
        ServerProcess server(by_run, {"--sysop-password", "sysop1"});
        Client c(server.port());
        logon(c, "Sysop", "sysop1");  // files the module makes while it runs
        EXPECT_EQ(server.terminate(), 0);
    }
    // Makes sure the walk has a file from the running server to look at, and not just those of the
    // set-up.
    EXPECT_TRUE(fs::exists(by_run / "KARVENRC.LST"));
    expect_private(by_run);
}

TEST(CommandLine, TheDataFolderDefaultsToKarvenData)
{
    TempDir dir;
    const fs::path data = dir.path() / "from-env";
    ::setenv("KARVEN_DATA", data.c_str(), 1);
    // Neither command is given --data. The child processes inherit the variable, init has to
    // create the folder it names, and audit has to find that same folder again.
    auto init = run_host_command({"init", "--sysop-password", "sysop1"});
    auto audit = run_host_command({"audit"});
    ::unsetenv("KARVEN_DATA");
    EXPECT_EQ(init.status, 0) << init.err;
    EXPECT_TRUE(fs::exists(data / "host.db"));
    EXPECT_EQ(audit.status, 0) << audit.err;
}

// The repository's data/ holds the shipped defaults: host.db and the private
// host key must never land there, by default or by following advice.
TEST(CommandLine, TheDataFolderIsNeverTheShippedDefaults)
{
    const char *env = std::getenv("KARVEN_DATA");
    // Copied into a string because the pointer from getenv need not stay valid once the variable
    // is removed.
    const std::string saved = env ? env : "";
    ::unsetenv("KARVEN_DATA");
    const CommandResult help = run_host_command({"init", "--help"});
    if (!saved.empty()) ::setenv("KARVEN_DATA", saved.c_str(), 1);
    // The default is read from the help text, so the real folder is not touched. Its path must be
    // absolute and free of spaces, and the bracket straight after run-data makes that the last
    // part.
    EXPECT_TRUE(std::regex_search(help.out, std::regex(R"(default: \$KARVEN_DATA, else /\S*/run-data\))"))) << help.out;

    TempDir dir;
    const fs::path shipped = dir.path() / "data";
    // The folder is named data and holds nothing but KARVEN1.MCV.d, so those are all the host has
    // to recognise it by.
    fs::create_directories(shipped / "KARVEN1.MCV.d");
    for (const std::vector<std::string> &args : {std::vector<std::string>{"init", "--sysop-password", "sysop1"},
                                                 {"run", "--telnet", "127.0.0.1:0"},
                                                 {"audit"},
                                                 {"user", "list"}}) {
        std::vector<std::string> with = args;
        // Added at the end, the option follows the complete subcommand, also for the two words of
        // "user list".
        with.insert(with.end(), {"--data", shipped.string()});
        SCOPED_TRACE(args[0]);
        const CommandResult r = run_host_command(with);
        EXPECT_NE(r.status, 0);
        EXPECT_TRUE(one_line(r.err)) << r.err;
        EXPECT_NE(r.err.find("shipped defaults"), std::string::npos) << r.err;
        // The message must not suggest an init on this folder, which would be refused in the same
        // way.
        EXPECT_EQ(r.err.find("init --data"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(shipped / "host.db"));
    EXPECT_FALSE(fs::exists(shipped / "ssh_host_ed25519_key"));
}

TEST(CommandLine, AnUnknownSubcommandIsNamedAndOptionsSpeakPlainWords)
{
    // The same wording is expected at both levels, and for "user bogus" it must name the inner
    // word, not "user".
    for (const std::vector<std::string> &args : {std::vector<std::string>{"bogus"}, {"user", "bogus"}}) {
        const CommandResult r = run_host_command(args);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.err, "karven-host: unknown subcommand \"bogus\" (see --help)\n");
    }
    EXPECT_EQ(run_host_command({"user"}).err, "karven-host: A subcommand is required (see --help)\n");
    for (const char *sub : {"add", "set"}) {
        const std::string help = run_host_command({"user", sub, "--help"}).out;
        // The pattern allows any number of spaces before the description, so changing the column
        // width of the help does not break it.
        EXPECT_TRUE(std::regex_search(help, std::regex(R"(--ansi on\|off +ANSI graphics\n)"))) << help;
        EXPECT_TRUE(std::regex_search(help, std::regex(R"(--sex M\|F +M or F\n)"))) << help;
        EXPECT_EQ(help.find("BOOLEAN"), std::string::npos) << help;
        EXPECT_EQ(help.find("->"), std::string::npos) << help;
    }
}

TEST(CommandLine, AListenerTurnedOffIsNeverOpenedAndOneStaysOn)
{
    TempDir dir;
    const fs::path data = dir.path() / "d";
    make_folder(data);
    {
        // The two spellings also check that the word counts in either case.
        ServerProcess server(data, {"--web", "off", "--ssh", "OFF"});
        ASSERT_GT(server.port(), 0);
        Client c(server.port());
        logon(c, "Sysop", "sysop1");
        // Read after a completed logon, when the start-up lines have already been printed, so a
        // missing "listening" line is not merely late.
        const std::string console = server.console();
        EXPECT_EQ(console.find("web: listening"), std::string::npos) << console;
        EXPECT_EQ(console.find("ssh: listening"), std::string::npos) << console;
        EXPECT_EQ(server.terminate(), 0);
    }
    {
        // Telnet is the one turned off this time, so no Client is used and the ports of the other
        // two stand as proof that they listen.
        ServerProcess server(data, {"--telnet", "off"});
        EXPECT_GT(server.web_port(), 0);
        EXPECT_GT(server.ssh_port(), 0);
        EXPECT_EQ(server.console().find("telnet: listening"), std::string::npos);
    }

    for (const char *name : {"telnet", "web", "ssh"}) {
        const std::string line = std::string(name) + " = \"127.0.0.1:";
        // Read afresh on each pass because the edit of the pass before has changed the file.
        std::ifstream in(data / "host.toml");
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        const std::size_t at = text.find(line);
        ASSERT_NE(at, std::string::npos) << line;
        // The port in the file is not known here, so the line is taken from its start to the
        // newline and handed over whole as the text to replace.
        ASSERT_NO_FATAL_FAILURE(
            edit_host_toml(data, text.substr(at, text.find('\n', at) - at), std::string(name) + " = \"off\""));
    }
    const fs::path fresh = dir.path() / "new";
    // The listeners are all off once through host.toml alone and once through options on a folder
    // that does not exist. The second must be refused before the folder is made, as the last check
    // shows.
    for (const auto &args : {std::vector<std::string>{"run", "--data", data.string()},
                             {"run", "--data", fresh.string(), "--telnet", "off", "--web", "off", "--ssh", "off"}}) {
        const CommandResult r = run_host_command(args);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.err, "karven-host: telnet, web and ssh are all off: at least one must listen\n");
    }
    EXPECT_FALSE(fs::exists(fresh));
}

}  // namespace

}  // namespace karven::e2e
