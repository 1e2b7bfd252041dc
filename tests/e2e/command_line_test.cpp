// karven-host's subcommands as an operator types them.
#include "tests/e2e/e2e_support.h"

#include "host/records.h"
#include "server/accounts/accounts.h"
#include "server/common/common.h"

namespace karven::e2e {

namespace {

bool one_line(const std::string &s)
{
    return !s.empty() && s.find('\n') == s.size() - 1;
}

TEST(CommandLine, InitPrintsAGeneratedPasswordOnceAndRefusesASecondInit)
{
    TempDir dir;
    auto data = (dir.path() / "d").string();
    auto first = run_host_command({"init", "--data", data});
    ASSERT_EQ(first.status, 0) << first.err;
    auto at = first.out.find("Sysop password: ");
    ASSERT_NE(at, std::string::npos) << first.out;
    std::string password = first.out.substr(at + 16, first.out.find('\n', at) - at - 16);
    EXPECT_GE(password.size(), 3u);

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
        EXPECT_NE(server.console().find("Sysop password: "), std::string::npos) << server.console();
        EXPECT_EQ(server.terminate(), 0);
    }
    auto add = run_host_command({"user", "add", "--data", data.string(), "--id", "Erna Blum", "--password", "erna12",
                                 "--sex", "f", "--ansi", "on", "--credits", "50", "--key", "EXTRA"});
    ASSERT_EQ(add.status, 0) << add.err;
    ServerProcess server(data);
    EXPECT_EQ(server.console().find("Sysop password: "), std::string::npos) << "printed only once";
    Client c(server.port());
    logon(c, "erna blum", "erna12");
}

TEST(CommandLine, UserAddTakesAnsiOnAndOffInAnyCase)
{
    TempDir dir;
    auto data = dir.path() / "d";
    ASSERT_EQ(run_host_command({"init", "--data", data.string(), "--sysop-password", "sysop1"}).status, 0);
    const std::vector<std::pair<std::string, int>> cases = {{"ON", ANSI_ON}, {"on", ANSI_ON}, {"Off", ANSI_OFF}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto r = run_host_command({"user", "add", "--data", data.string(), "--id", "User" + std::to_string(i),
                                   "--password", "abc123", "--ansi", cases[i].first});
        ASSERT_EQ(r.status, 0) << r.err;
    }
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

    const std::vector<std::vector<std::string>> bad = {
        {"user", "add", "--data", data, "--id", "Bob", "--password", "x"},         // password too short
        {"user", "add", "--data", data, "--id", "Sysop", "--password", "abc123"},  // id taken
        {"user", "add", "--data", data, "--id", "Bob", "--password", "abc123", "--class", "NOSUCH"},
        {"user", "add", "--data", data, "--id", "Bob", "--password", "abc123", "--sex", "X"},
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
    for (std::size_t at = 0, nl; (nl = listed.out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(listed.out.substr(at, nl - at));
    ASSERT_GE(lines.size(), 2u) << listed.out;
    for (const auto &l : lines) {
        // "YYYY-MM-DD HH:MM:SS  caption  detail"
        EXPECT_EQ(l.substr(19, 2), "  ") << l;
        EXPECT_NE(l.find("  ", 21), std::string::npos) << l;
    }
    EXPECT_LE(lines.front().substr(0, 19), lines.back().substr(0, 19));
}

}  // namespace

}  // namespace karven::e2e
