// The class's limits on a real server whose clock runs sixty times as fast
// under faketime: warnings and the end of a call over telnet and for a
// graphical client, the day's time, the charge per minute, and the move to
// the next class at midnight.  The command-line tools run on real time.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/web_support.h"

namespace karven::e2e {

namespace {

using nlohmann::json;

// libfaketime as Debian installs it; "" when it is not there.
std::string faketime_library()
{
    for (const char *dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib"}) {
        const fs::path lib = fs::path(dir) / "faketime" / "libfaketimeMT.so.1";
        if (fs::exists(lib)) return lib.string();
    }
    return {};
}

std::string tool(const std::vector<std::string> &args)
{
    const CommandResult r = run_host_command(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// A data folder with classes for each limit and a server on it whose clock
// starts at `start` (local time) and runs sixty times as fast, the monotonic
// clock of its timers with it.
class FastClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (faketime_library().empty()) GTEST_SKIP() << "faketime is not installed (scripts/deps.sh installs it)";
        make_folder(dir.path());
        // A minute of the logon dialogue passes in a second here: an
        // Argon2 check on a busy machine must not run out of it.
        edit_host_toml(dir.path(), "logon_timeout_seconds = 60", "logon_timeout_seconds = 3600");
        // And the cheapest hash allowed: every real second of a check is a
        // minute of the calls' time here.
        edit_host_toml(dir.path(), "password_hash_mib = 64", "password_hash_mib = 19");
        const std::string d = dir.path().string();
        tool({"class", "add", "SHORT", "--data", d, "--key", "USER", "--first-limit", "2"});
        tool({"class", "add", "DAILY", "--data", d, "--key", "USER", "--second-limit", "3"});
        tool({"class", "add", "PAYING", "--data", d, "--key", "USER", "--credit-limit", "0"});
        tool({"class", "add", "MEMBER", "--data", d, "--key", "USER"});
        tool({"class", "add", "VISITOR", "--data", d, "--key", "USER", "--day-limit", "7", "--next-class", "MEMBER"});
    }

    // `set` are options of `user set` given after the account is added.
    void add_user(const std::string &id, const std::string &cls, std::vector<std::string> set = {})
    {
        const std::string d = dir.path().string();
        tool({"user", "add", "--data", d, "--id", id, "--password", "secret", "--class", cls});
        if (set.empty()) return;
        std::vector<std::string> args{"user", "set", "--data", d, id};
        args.insert(args.end(), set.begin(), set.end());
        tool(args);
    }

    void start(const std::string &start)
    {
        // Before libfaketime: its absolute timerfd times never come (tests/faketime).
        setenv("LD_PRELOAD", (std::string(KARVEN_FAKETIME_TIMERFD) + ":" + faketime_library()).c_str(), 1);
        setenv("FAKETIME", ("@" + start + " x60").c_str(), 1);
        setenv("FAKETIME_DONT_FAKE_MONOTONIC", "0", 1);
        setenv("FAKETIME_DONT_RESET", "1", 1);
        server = std::make_unique<ServerProcess>(dir.path());
        unsetenv("LD_PRELOAD");
        unsetenv("FAKETIME");
        unsetenv("FAKETIME_DONT_FAKE_MONOTONIC");
        unsetenv("FAKETIME_DONT_RESET");
        ASSERT_GT(server->port(), 0);
    }

    // Logs on over telnet, waits for the warning, then for the server to end
    // the call; what came after the warning.
    std::string warned_then_ended(const std::string &id, const std::string &warning)
    {
        Client c(server->port());
        logon(c, id, "secret");
        c.expect(warning, 10s);
        return c.until_closed(10s);
    }

    std::string show(const std::string &id) { return tool({"user", "show", "--data", dir.path().string(), id}); }

    TempDir dir;
    std::unique_ptr<ServerProcess> server;
};

TEST_F(FastClock, TheFirstLimitWarnsAtOneMinuteAndEndsTheCallAtTwoWithTheReason)
{
    add_user("Ann", "SHORT");
    start("2027-01-05 12:00:00");
    const std::string end = warned_then_ended("Ann", "You have 1 minute left in this call.");
    EXPECT_NE(end.find("Your time for this call is up."), std::string::npos) << end;
    EXPECT_TRUE(server->console_shows("Ann logged off: the call's time is up"));
}

TEST_F(FastClock, TheDayLimitRefusesTheThirdCallAndAdmitsHimTheNextDay)
{
    add_user("Dora", "DAILY");
    // Twenty-five minutes before midnight: three minutes of calls, and room
    // for the logons' real seconds, each a minute here, on a busy machine
    // (the three calls took up to 11 s there; all of them must end before
    // midnight).
    start("2027-01-05 23:35:00");
    {
        Client c(server->port());
        logon(c, "Dora", "secret");
        c.expect("You have 1 minute left of your time for today.", 10s);
    }
    EXPECT_NE(warned_then_ended("Dora", "You have 1 minute left of your time for today.")
                  .find("Your time for today is used up."),
              std::string::npos);
    {
        Client c(server->port());
        c.expect("User-ID:");
        c.line("Dora");
        c.expect("Password:");
        c.line("secret");
        c.expect("Your time for today is used up. Please call again tomorrow.");
    }
    ASSERT_TRUE(server->console_shows("daily cleanup for 2027-01-06", 45s));
    Client c(server->port());
    logon(c, "Dora", "secret");
}

TEST_F(FastClock, TheLastDayMovesTheAccountToTheNextClassAtMidnightAudited)
{
    add_user("Vic", "VISITOR", {"--days", "1"});
    start("2027-01-05 23:59:00");
    ASSERT_TRUE(server->console_shows("Vic: days in class VISITOR ran out; now in class MEMBER", 15s));
    EXPECT_NE(show("Vic").find("class         MEMBER\n"), std::string::npos) << show("Vic");
    const std::string audit = tool({"audit", "--data", dir.path().string()});
    EXPECT_NE(audit.find("Vic: days in class VISITOR ran out; now in class MEMBER"), std::string::npos) << audit;
    Client c(server->port());
    c.expect("User-ID:");
    c.line("Vic");
    c.expect("Password:");
    c.line("secret");
    c.expect("Your days in class VISITOR have run out.");
    c.expect("You are now in class MEMBER.");
}

TEST_F(FastClock, TheChargePerMinuteEndsTheCallWhenTheCreditsCannotPayTheNextMinute)
{
    edit_host_toml(dir.path(), "charge_per_minute = 0", "charge_per_minute = 10");
    add_user("Carl", "PAYING", {"--credits", "25"});
    start("2027-01-05 12:00:00");
    const std::string end = warned_then_ended("Carl", "Your credits pay for 1 more minute.");
    EXPECT_NE(end.find("Your credits are used up."), std::string::npos) << end;
    EXPECT_NE(show("Carl").find("credits       5 "), std::string::npos) << show("Carl");
}

TEST_F(FastClock, AGraphicalClientIsWarnedWithTextAndEndedTheSameWay)
{
    add_user("Gus", "SHORT");
    start("2027-01-05 12:00:00");
    WebSocketClient gus(server->web_port(), "karven.cs");
    ASSERT_TRUE(gus.accepted());
    gus.expect("hello");
    gus.send(json{{"op", "logon"}, {"user", "Gus"}, {"password", "secret"}});
    ASSERT_TRUE(gus.expect("logon", 30s)["ok"].get<bool>());
    std::string texts;
    for (int i = 0; i < 10 && texts.find("Your time for this call is up.") == std::string::npos; ++i)
        texts += gus.expect("text", 5s).value("text", "");
    EXPECT_NE(texts.find("You have 1 minute left in this call."), std::string::npos) << texts;
    EXPECT_NE(texts.find("Your time for this call is up."), std::string::npos) << texts;
    EXPECT_TRUE(gus.closed_by_server(10s));
}

}  // namespace

}  // namespace karven::e2e
