// The sysop's subcommands through the built karven-host: accounts, classes,
// keys, backup and restore, alone and beside a running server.
#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "tests/e2e/e2e_support.h"

namespace karven::e2e {

namespace {

// A command whose key the user lacks is no command of his.
constexpr const char *not_a_command = "no such choice, command or user";

// True for text that holds exactly one newline, at its very end: "a\n" passes, "a\nb\n" and "a" do
// not. The empty check is needed: for an empty string size() - 1 wraps round to npos, which is
// also what find returns, so it would pass as one line.
bool one_line(const std::string &s)
{
    return !s.empty() && s.find('\n') == s.size() - 1;
}

// Builds the name expected in the audit trail for the user running the tests. A uid without a
// passwd entry, as can happen in a container, gives "uid 1000" and the like.
std::string getpwuid_name()
{
    const passwd *pw = ::getpwuid(::getuid());
    return pw != nullptr ? pw->pw_name : "uid " + std::to_string(::getuid());
}

// The first value of a query on a database file of the folder.
std::string query(const fs::path &db, const std::string &sql)
{
    sqlite3 *h = nullptr;
    // Stays in place when the file does not open or the SQL does not compile, so a failed query
    // cannot pass for a count such as "0" or for an empty result.
    std::string out = "(error)";
    // Read only, so a missing file is an error and is not created empty by the test itself.
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            // No row and a NULL value both give an empty string. The text is copied into out here
            // because SQLite's pointer is no longer valid once the statement is finalized.
            out = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0)
                      ? reinterpret_cast<const char *>(sqlite3_column_text(st, 0))
                      : "";
        }
        sqlite3_finalize(st);
    }
    // Runs after a failed open too, since sqlite3_open_v2 can hand back a handle even then;
    // closing a null handle does nothing.
    sqlite3_close(h);
    return out;
}

// GoogleTest builds a new fixture for each test, so accounts, classes and audit lines made by one
// test are not there for the next. Tests that need a server start it themselves on the same data
// folder; the helpers run the command line tool against that folder whether or not a server holds
// it.
class Tools : public ::testing::Test {
protected:
    void SetUp() override { make_folder(data); }

    // Takes the arguments by value because it appends --data to them. The input is optional so
    // that empty input, as with "", stays distinct from giving none.
    CommandResult host(std::vector<std::string> args, const std::optional<std::string> &input = std::nullopt)
    {
        args.push_back("--data");
        args.push_back(data.string());
        return run_host_command(args, input);
    }
    // The command must succeed; its standard output.
    std::string ok(const std::vector<std::string> &args)
    {
        // Any text on standard error fails the check, even when the status is 0. These are
        // EXPECTs, so the test goes on and the caller gets whatever output there was.
        CommandResult r = host(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return r.out;
    }
    // The command must fail with one line on standard error; that line.
    std::string refused(const std::vector<std::string> &args)
    {
        // The returned line keeps its newline, which is why callers that compare the whole message
        // end it with "\n".
        CommandResult r = host(args);
        EXPECT_NE(r.status, 0) << r.out;
        EXPECT_TRUE(one_line(r.err)) << r.err;
        return r.err;
    }
    std::string audit() { return ok({"audit"}); }

    // Must stay ahead of data: members are initialized in the order of declaration, and data is
    // built from dir.path().
    TempDir dir;
    fs::path data = dir.path() / "d";
};

TEST_F(Tools, UserListAndShowGiveEveryFieldButNeverTheHash)
{
    // Paid and free credits are given apart and shown as a sum, 40 + 2 = 42. The 5 days are
    // stored, yet the listing says unlimited under the class NEWUSER; the JSON of the account
    // further down still has the 5.
    ok({"user", "set", "Alice", "--credits", "40", "--free-credits", "2", "--days", "5", "--suspend"});
    const std::string list = ok({"user", "list"});
    EXPECT_TRUE(std::regex_search(list, std::regex("Alice +NEWUSER +42 +unlimited +[0-9-]+ +suspended\n"))) << list;
    EXPECT_NE(list.find("Sysop"), std::string::npos);

    // The class is named in lower case to show that the filter ignores case, and Alice, who is in
    // NEWUSER, must drop out.
    const std::string json = ok({"user", "list", "--json", "--class", "sysop"});
    EXPECT_NE(json.find(R"({"id":"Sysop","class":"SYSOP","credits":0)"), std::string::npos) << json;
    EXPECT_EQ(json.find("Alice"), std::string::npos) << json;

    const std::string show = ok({"user", "show", "alice"});
    for (const char *line : {"id            Alice\n", "credits       42 (paid 40, free 2)\n", "days left     unlimited\n",
                             "flags         suspended\n", "class         NEWUSER\n"})
        EXPECT_NE(show.find(line), std::string::npos) << line << " in\n" << show;
    // An Argon2 hash in its usual encoded form names the algorithm at its start, so this word
    // would appear if the stored password were printed.
    EXPECT_EQ(show.find("argon2"), std::string::npos) << show;
    const std::string alice = ok({"user", "show", "Alice", "--json"});
    EXPECT_EQ(alice.find("argon2"), std::string::npos);
    EXPECT_NE(alice.find("\"days\":5"), std::string::npos) << alice;

    EXPECT_EQ(refused({"user", "show", "Nobody"}), "karven-host: account \"Nobody\" does not exist\n");
    EXPECT_EQ(refused({"user", "list", "--class", "NOPE"}), "karven-host: class \"NOPE\" does not exist\n");
}

TEST_F(Tools, UserSetIsAuditedWithTheOsUserAndABadValueChangesNothing)
{
    // The reply repeats the id as typed, alice, while the audit line below has the stored
    // spelling, Alice. The key and the sex are given in lower case and come back in upper case.
    const std::string out =
        ok({"user", "set", "alice", "--class", "SYSOP", "--key", "extra", "--sex", "f", "--ansi", "ON"});
    EXPECT_EQ(out, "Account alice: class NEWUSER -> SYSOP; sex M -> F; ANSI on; key EXTRA given.\n");
    const std::string trail = audit();
    const std::string who = getpwuid_name();
    EXPECT_NE(trail.find("Command Line  User [Alice] changed by [" + who + "]: class NEWUSER -> SYSOP"),
              std::string::npos)
        << trail;
    // Setting the value an account already has succeeds. The trail was read before this command
    // and is compared again at the end, so this must add no audit line either.
    EXPECT_EQ(ok({"user", "set", "Alice", "--class", "sysop"}), "Account Alice: nothing to change.\n");

    const std::string before = ok({"user", "show", "Alice"});
    // Besides single bad values the list has two pairs that are wrong only together: --suspend
    // with --unsuspend, and credits of 2147483647 plus 1 free, where each fits a signed 32-bit
    // integer but the sum does not.
    const std::vector<std::vector<std::string>> bad = {{"--days", "70000"},
                                                       {"--days", "-1"},
                                                       {"--class", "NOPE"},
                                                       {"--sex", "X"},
                                                       {"--credits", "many"},
                                                       {"--key", "TWO WORDS"},
                                                       {"--suspend", "--unsuspend"},
                                                       {"--free-credits", "-5"},
                                                       {"--credits", "2147483647", "--free-credits", "1"},
                                                       {"--ansi", "maybe"}};
    for (const auto &args : bad) {
        std::vector<std::string> cmd{"user", "set", "Alice"};
        cmd.insert(cmd.end(), args.begin(), args.end());
        SCOPED_TRACE(args.front());
        refused(cmd);
    }
    EXPECT_EQ(ok({"user", "show", "Alice"}), before);
    EXPECT_EQ(refused({"user", "set", "Nobody", "--days", "1"}), "karven-host: account \"Nobody\" does not exist\n");
    EXPECT_EQ(audit(), trail + "") << "a refused change is not audited";
}

TEST_F(Tools, UserPasswdReadsStandardInputAndWorksBesideTheServer)
{
    ServerProcess server(data);
    // The newline ends the password and is not part of it: the logon below uses "newpw1" without
    // it.
    CommandResult r = host({"user", "passwd", "Alice"}, "newpw1\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Password of Alice changed.\n");
    {
        Client c(server.port());
        logon(c, "Alice", "newpw1");
    }
    // Scripts may still give it on the command line.
    EXPECT_EQ(ok({"user", "passwd", "Alice", "--password", "other2"}), "Password of Alice changed.\n");
    {
        Client c(server.port());
        logon(c, "Alice", "other2");
    }
    // Two characters, one below the minimum of 3.
    CommandResult short_one = host({"user", "passwd", "Alice"}, "ab\n");
    EXPECT_NE(short_one.status, 0);
    EXPECT_EQ(short_one.err, "karven-host: password: must be 3 to 9 characters\n");
    // Input that ends before any line must give an error, not an empty password.
    CommandResult none = host({"user", "passwd", "Alice"}, "");
    EXPECT_NE(none.status, 0);
    EXPECT_TRUE(one_line(none.err)) << none.err;
    EXPECT_NE(audit().find("Password of [Alice] changed by ["), std::string::npos);
}

TEST_F(Tools, BesideTheServerAnAccountOnLineKeepsWhatItsSessionWouldNotSee)
{
    ASSERT_EQ(run_host_command({"user", "add", "--data", data.string(), "--id", "Bob", "--password", "bob123"}).status,
              0);
    ServerProcess server(data);
    // Held by pointer so that the test can end her connection halfway by resetting it, while the
    // server runs on.
    auto alice = std::make_unique<Client>(server.port());
    logon(*alice, "Alice", "alice1");
    EXPECT_NE(ok({"user", "list"}).find("online:"), std::string::npos);

    const std::string why = refused({"user", "set", "Alice", "--class", "SYSOP"});
    EXPECT_NE(why.find("account \"Alice\" is on line (channel "), std::string::npos) << why;
    EXPECT_NE(ok({"user", "show", "Alice"}).find("class         NEWUSER\n"), std::string::npos);
    refused({"user", "set", "Alice", "--key", "SYSOP"});  // the master key also marks the channel
    // Keys are read from host.db at every test: they reach the session at once.
    EXPECT_EQ(ok({"user", "set", "Alice", "--key", "EXTRA"}), "Account Alice: key EXTRA given.\n");
    // An account off line takes everything.
    EXPECT_EQ(ok({"user", "set", "Bob", "--credits", "7", "--class", "SYSOP"}),
              "Account Bob: class NEWUSER -> SYSOP; paid credits 0 -> 7.\n");
    {
        Client bob(server.port());
        logon(bob, "Bob", "bob123");
    }
    // The modules' deletion routines need the files the server holds.
    const std::string busy = refused({"user", "delete", "Bob"});
    // Bob's account could be changed above, but deletion is refused for the whole folder while a
    // server runs, and the message must carry that server's process number.
    EXPECT_NE(busy.find("is in use by a running server (process " + std::to_string(server.pid())), std::string::npos)
        << busy;

    // Dropping the client does not clear the session record at once, so the loop asks up to 100
    // times with pauses of 50 ms, about 5 seconds plus the time of the commands.
    alice.reset();
    bool left = false;
    for (int i = 0; i < 100 && !left; ++i) {
        left = ok({"user", "show", "Alice"}).find("online:") == std::string::npos;
        if (!left) std::this_thread::sleep_for(50ms);
    }
    // An ASSERT, because the change of days below is expected to work on an account that is off
    // line.
    ASSERT_TRUE(left) << "the session of Alice is still recorded after she left";
    EXPECT_EQ(ok({"user", "set", "Alice", "--days", "3"}), "Account Alice: days 0 -> 3.\n");
}

TEST_F(Tools, AVipClassWithItsKeysDecidesWhatAMovedUserMay)
{
    // The calendar command (CL) is given to holders of the key VIPKEY.
    const fs::path mcv = data / "KARVEN1.MCV";
    std::string text;
    {
        // The block closes the reading stream before the same file is written again.
        std::ifstream in(mcv);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Section, type and value are matched together, so that another option with the value USER is
    // not changed by mistake.
    const std::string calendar_key = "[opt.10]\ntype = \"key\"\nvalue = \"USER\"";
    const std::size_t at = text.find(calendar_key);
    // Has to stop the test here: replace at npos would throw.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, calendar_key.size(), "[opt.10]\ntype = \"key\"\nvalue = \"VIPKEY\"");
    // The temporary stream is flushed and closed at the end of this statement, so the server
    // started next reads the complete file.
    std::ofstream(mcv) << text;

    ServerProcess server(data);
    // The changes are reported in an order of their own, not that of the command line: the keys
    // are given first and reported last. A class without a next class shows "-", and vipkey is
    // stored as VIPKEY.
    EXPECT_EQ(
        ok({"class", "add", "VIP", "--key", "USER", "--key", "vipkey", "--day-limit", "30", "--first-limit", "120",
            "--credit-limit", "5000", "--description", "Very important", "--next-class", "NEWUSER"}),
        "Class VIP: created; first minute limit unlimited -> 120; day limit unlimited -> 30; credit limit 0 -> "
        "5000; "
        "description \"Very important\"; next class - -> NEWUSER; key USER given; key VIPKEY given.\n");
    {
        Client c(server.port());
        logon(c, "Alice", "alice1");
        c.line("=CL");
        // The result is the index of the text that arrived: 0 means the command was refused, 1
        // that the calendar's prompt came up. In NEWUSER Alice lacks VIPKEY, so 0 is right here
        // and 1 after the move to VIP.
        EXPECT_EQ(c.arrives_one_of({not_a_command, "? for help): "}), 0);
    }
    // Once she has left the server's record of her session is gone.
    std::string why;
    // The move to another class is refused while her session is recorded, so the command itself is
    // retried. The last error is kept in why and cleared on success, so a timeout shows the reason
    // for the refusal.
    for (int i = 0; i < 100; ++i) {
        CommandResult r = host({"user", "set", "Alice", "--class", "VIP", "--days", "30"});
        if (r.status == 0) {
            why.clear();
            break;
        }
        why = r.err;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(why, "");
    Client c(server.port());
    logon(c, "Alice", "alice1");
    c.line("=CL");
    const int which = c.arrives_one_of({not_a_command, "? for help): "});
    EXPECT_EQ(which, 1) << "the class's key did not reach the key test";
    const std::string show = ok({"user", "show", "Alice"});
    EXPECT_NE(show.find("class         VIP\n"), std::string::npos) << show;
    EXPECT_NE(show.find("days left     30\n"), std::string::npos) << show;
    // The class now counts Alice as its one member. The second limit was not given when the class
    // was made and must read unlimited, not 0.
    const std::string cls = ok({"class", "show", "vip"});
    for (const char *line : {"members              1\n", "day limit            30\n", "first minute limit   120\n",
                             "keys                 USER VIPKEY\n", "next class           NEWUSER\n",
                             "credit limit         5000\n", "second minute limit  unlimited\n"})
        EXPECT_NE(cls.find(line), std::string::npos) << line << " in\n" << cls;
}

TEST_F(Tools, ClassesAreValidatedAndKeysListTheirHolders)
{
    ok({"class", "add", "GOLD", "--flags", "16", "--key", "GOLDKEY"});
    // A change speaks of limits as the listing does.
    EXPECT_EQ(ok({"class", "set", "gold", "--remove-key", "GOLDKEY", "--key", "SHINY", "--second-limit", "15"}),
              "Class gold: second minute limit unlimited -> 15; key SHINY given; key GOLDKEY removed.\n");
    // -1 stands for no limit; the list of bad values below has -2, which is refused.
    EXPECT_EQ(ok({"class", "set", "gold", "--second-limit", "-1"}),
              "Class gold: second minute limit 15 -> unlimited.\n");
    // Puts the 15 back for the listing checked below.
    ok({"class", "set", "gold", "--second-limit", "15"});
    ok({"user", "set", "Alice", "--key", "SHINY"});
    ok({"user", "add", "--id", "Doe, John", "--password", "john12", "--key", "shiny"});
    const std::string list = ok({"class", "list"});
    // No members are counted, although Alice and Doe, John hold SHINY: they have the key
    // themselves and are not in the class. The removed GOLDKEY must not appear beside SHINY.
    EXPECT_TRUE(std::regex_search(list, std::regex("GOLD +0 +unlimited +15 +unlimited +0 +16 +- +SHINY\n")))
        << list;
    // One holder a line, the id whole at its end.
    const std::string keys = ok({"key", "list"});
    for (const char *line : {"SHINY           class   GOLD\n", "SHINY           account Alice\n",
                             "SHINY           account Doe, John\n", "SYSOP           account Sysop\n"})
        EXPECT_NE(keys.find(line), std::string::npos) << line << " in\n" << keys;
    EXPECT_EQ(keys.find("GOLDKEY"), std::string::npos) << keys;

    // Some entries sit just past a limit: SIXTEENCHARSLONG has 16 characters, and 256 is one more
    // than a byte holds. The next class "gold" is the class itself in another case, so the test
    // for self-reference must ignore case.
    const std::vector<std::vector<std::string>> bad = {
        {"class", "add", "GOLD"},
        {"class", "add", "TWO WORDS"},
        {"class", "add", "SIXTEENCHARSLONG"},
        {"class", "set", "NOPE", "--flags", "1"},
        {"class", "set", "GOLD", "--flags", "256"},
        {"class", "set", "GOLD", "--first-limit", "-2"},
        {"class", "set", "GOLD", "--day-limit", "40000"},
        {"class", "set", "GOLD", "--credit-limit", "-7"},
        {"class", "set", "GOLD", "--next-class", "NOPE"},
        {"class", "set", "GOLD", "--next-class", "gold"},
        {"class", "set", "GOLD", "--key", "BAD KEY"},
        {"class", "show", "NOPE"},
    };
    // Read after the valid changes and before the bad ones, so that equality at the end means no
    // refused command left a line.
    const std::string trail = audit();
    for (const auto &args : bad) {
        SCOPED_TRACE(args[2]);
        refused(args);
    }
    EXPECT_EQ(ok({"class", "list"}), list);
    EXPECT_EQ(audit(), trail);
    EXPECT_NE(trail.find("Class [GOLD] changed by ["), std::string::npos);
}

// Nobody could run the board again: its last holder keeps the master key.
TEST_F(Tools, TheLastHolderOfTheMasterKeyIsNeitherDeletedNorStrippedOfIt)
{
    // The new class has the master key but no members, so it does not count as a holder: Sysop is
    // still the last in the commands that follow.
    ok({"class", "add", "MASTERS", "--key", "SYSOP"});
    const std::string last = "the last that holds the master key SYSOP";
    // Checks that each command is refused for this very reason, not some other error, and that the
    // group as a whole adds nothing to the audit trail.
    auto refused_all = [&](const std::vector<std::vector<std::string>> &commands) {
        const std::string trail = audit();
        for (const auto &args : commands) {
            SCOPED_TRACE(testing::PrintToString(args));
            EXPECT_NE(refused(args).find(last), std::string::npos);
        }
        EXPECT_EQ(audit(), trail);
    };
    refused_all(
        {{"user", "delete", "Sysop"}, {"user", "delete", "sysop"}, {"user", "set", "Sysop", "--remove-key", "SYSOP"}});
    // Held through the class alone: the class and the move out of it count.
    ok({"user", "set", "Sysop", "--class", "MASTERS"});
    // Allowed now because the class supplies the key. The order matters: before the move the same
    // command was refused.
    ok({"user", "set", "Sysop", "--remove-key", "SYSOP"});
    refused_all({{"user", "set", "Sysop", "--class", "NEWUSER"}, {"user", "delete", "Sysop"}});
    EXPECT_NE(refused({"class", "set", "MASTERS", "--remove-key", "SYSOP"}).find("master key SYSOP"),
              std::string::npos);
    EXPECT_NE(ok({"user", "show", "Sysop"}).find("class         MASTERS\n"), std::string::npos);

    // With a second holder the deletion that was refused twice goes through.
    ok({"user", "set", "Alice", "--key", "SYSOP"});
    EXPECT_EQ(ok({"user", "delete", "Sysop"}), "Account Sysop deleted.\n");
}

TEST_F(Tools, UserImportStoresEveryRowOrNoneAndNamesTheBadLine)
{
    const fs::path csv = dir.path() / "users.csv";
    // The first id has a comma and so must be quoted. Carol's empty fields stand for defaults: she
    // ends up in NEWUSER.
    std::ofstream(csv) << "id,password,class,credits,free_credits,days,sex,ansi,keys\n"
                          "\"Doe, John\",john12,SYSOP,10,5,3,F,on,EXTRA OTHER\n"
                          "Carol,carol1,,,,,,,\n";
    ServerProcess server(data);  // an import works beside a running server
    EXPECT_EQ(ok({"user", "import", csv.string()}), "2 accounts imported.\n");
    // 10 paid and 5 free credits show as 15. The 3 days are hidden behind "unlimited" here but
    // kept, as the JSON shows.
    const std::string show = ok({"user", "show", "Doe, John"});
    for (const char *line : {"class         SYSOP\n", "credits       15 (paid 10, free 5)\n", "days left     unlimited\n",
                             "sex           F\n", "ansi          on\n", "keys          EXTRA OTHER\n"})
        EXPECT_NE(show.find(line), std::string::npos) << line << " in\n" << show;
    EXPECT_NE(ok({"user", "show", "Doe, John", "--json"}).find("\"days\":3"), std::string::npos);
    EXPECT_NE(ok({"user", "show", "Carol"}).find("class         NEWUSER\n"), std::string::npos);
    {
        Client c(server.port());
        logon(c, "Doe, John", "john12");
    }
    EXPECT_NE(audit().find("2 accounts imported from [" + csv.string() + "] by ["), std::string::npos);

    const std::string before = ok({"user", "list"});
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"id,password\nnew1,abc123\nnew2,x\n", "line 3: password: must be 3 to 9 characters"},
        {"id,password\nnew1,abc123\nCarol,abc123\n", "line 3: User-ID \"Carol\": already taken"},
        {"id,password\nnew1,abc123\nnew1,abc123\n", "line 3: User-ID \"new1\": already taken"},
        {"id,password,class\nnew1,abc123,NOPE\n", "line 2: class \"NOPE\" does not exist"},
        {"id,password,credits\nnew1,abc123,lots\n", "line 2: credits \"lots\" is not a whole number"},
        {"id,password\nnew1,abc123,extra\n", "line 2: 3 fields, the header has 2"},
        {"id,secret\n", "line 1: unknown column \"secret\""},
        {"id,password\n\"new1,abc123\n", "line 2: a quoted field is not closed"},
    };
    for (const auto &[content, why] : bad) {
        SCOPED_TRACE(why);
        // Opening the stream truncates the file, so each case replaces the one before.
        std::ofstream(csv) << content;
        const std::string err = refused({"user", "import", csv.string()});
        EXPECT_NE(err.find(why), std::string::npos) << err;
    }
    EXPECT_EQ(ok({"user", "list"}), before);
    refused({"user", "import", (dir.path() / "missing.csv").string()});
}

TEST_F(Tools, UserDeleteRemovesTheModulesRecordsAsTheDailyCleanupDoes)
{
    // Alicea begins with Alice, so a deletion that matched records by prefix would take hers too.
    ASSERT_EQ(
        run_host_command({"user", "add", "--data", data.string(), "--id", "Alicea", "--password", "abc123"}).status, 0);
    {
        // The server runs just long enough for the logons and notes to leave records. It has to be
        // stopped before the deletion, which is refused beside a running server.
        ServerProcess server(data);
        for (const char *id : {"Alice", "Alicea"}) {
            Client c(server.port());
            logon(c, id, std::string(id) == "Alice" ? "alice1" : "abc123");
        }
        Client sysop(server.port());
        logon(sysop, "Sysop", "sysop1");
        for (const char *to : {"Alice", "Alicea"}) {
            sysop.line(std::string("=") + to + " hello " + to);
            sysop.expect("Quick note sent to");
        }
        ASSERT_EQ(server.terminate(), 0);
    }
    const fs::path notes = data / "KARVENA.DAT", prefs = data / "KARVENB.DAT";
    // Without these checks the zeros after the deletion would also be found if no record had ever
    // been written.
    ASSERT_EQ(query(notes, "SELECT count(*) FROM records WHERE key = 'Alice'"), "1");
    ASSERT_EQ(query(prefs, "SELECT count(*) FROM records WHERE key = 'Alice'"), "1");

    // Typed in lower case, while the records are keyed 'Alice': the deletion has to use the stored
    // spelling.
    EXPECT_EQ(ok({"user", "delete", "alice"}), "Account alice deleted.\n");
    EXPECT_EQ(query(notes, "SELECT count(*) FROM records WHERE key = 'Alice'"), "0");
    EXPECT_EQ(query(prefs, "SELECT count(*) FROM records WHERE key = 'Alice'"), "0");
    EXPECT_EQ(query(notes, "SELECT count(*) FROM records WHERE key = 'Alicea'"), "1");
    EXPECT_EQ(query(prefs, "SELECT count(*) FROM records WHERE key = 'Alicea'"), "1");
    EXPECT_EQ(query(data / "host.db", "SELECT count(*) FROM passwords WHERE user_id = 'Alice'"), "0");
    EXPECT_EQ(refused({"user", "show", "Alice"}), "karven-host: account \"Alice\" does not exist\n");
    EXPECT_NE(audit().find("Account [Alice] deleted by ["), std::string::npos);
    EXPECT_EQ(refused({"user", "delete", "Alice"}), "karven-host: account \"Alice\" does not exist\n");
}

TEST_F(Tools, BackupAndRestoreRefuseWhatWouldLoseOrMixData)
{
    const fs::path archive = dir.path() / "b.tar";
    EXPECT_NE(ok({"backup", "--to", archive.string()}).find("Backup of "), std::string::npos);
    EXPECT_NE(refused({"backup", "--to", archive.string()}).find("already exists"), std::string::npos);
    EXPECT_NE(refused({"backup", "--to", (data / "inside.tar").string()}).find("inside the data folder"),
              std::string::npos);

    const fs::path restored = dir.path() / "r";
    // Called directly, since host() would add the test's own data folder as the target.
    CommandResult r = run_host_command({"restore", "--from", archive.string(), "--data", restored.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // What was restored is a data folder that serves its accounts.
    {
        ServerProcess server(restored);
        Client c(server.port());
        logon(c, "Alice", "alice1");
    }
    CommandResult again = run_host_command({"restore", "--from", archive.string(), "--data", restored.string()});
    EXPECT_NE(again.status, 0);
    EXPECT_NE(again.err.find("is not an empty folder"), std::string::npos) << again.err;

    // A backup cut short restores nothing and leaves no folder behind.
    const fs::path cut = dir.path() / "cut.tar";
    fs::copy_file(archive, cut);
    fs::resize_file(cut, fs::file_size(cut) / 2);
    // This name is used for each failing restore below, so every one of them must leave it absent
    // for the next check to mean anything.
    const fs::path target = dir.path() / "r2";
    CommandResult bad = run_host_command({"restore", "--from", cut.string(), "--data", target.string()});
    EXPECT_NE(bad.status, 0);
    EXPECT_TRUE(one_line(bad.err)) << bad.err;
    EXPECT_FALSE(fs::exists(target));
    CommandResult missing = run_host_command({"restore", "--data", target.string()});
    EXPECT_NE(missing.status, 0);
    EXPECT_TRUE(one_line(missing.err)) << missing.err;

    // A database that fails its integrity check: the new folder never
    // appears, and nothing is left beside it.
    const fs::path damaged = dir.path() / "damaged.tar";
    // Works on a copy, because the intact archive is restored once more at the end.
    fs::copy_file(archive, damaged);
    {
        std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // A tar archive consists of 512-byte blocks, and an entry's header block begins with its
        // name. The comparison takes 8 bytes, the closing NUL included, so that a longer name such
        // as host.db-wal does not match.
        std::size_t header = 0;
        while (header < bytes.size() && bytes.compare(header, 8, std::string("host.db\0", 8)) != 0) header += 512;
        ASSERT_LT(header, bytes.size());
        // The schema's page, after the file header.
        f.clear();
        // Skips the 512-byte tar header and the 100-byte SQLite file header: with the entry at
        // 1024 the write starts at 1636. The file is still recognized as a database and the tar
        // header's checksum still holds, so the damage is left for the integrity check to find.
        f.seekp(static_cast<std::streamoff>(header + 512 + 100));
        f << std::string(500, '\x5a');
    }
    CommandResult broken = run_host_command({"restore", "--from", damaged.string(), "--data", target.string()});
    EXPECT_NE(broken.status, 0);
    EXPECT_NE(broken.err.find("host.db fails SQLite's integrity check"), std::string::npos) << broken.err;
    EXPECT_FALSE(fs::exists(target));
    // rfind with position 0 tests for a prefix: it gives 0 if the name starts with it and npos
    // otherwise. The search is in the parent folder of the target, where a half-finished restore
    // would be left.
    for (const auto &entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().rfind(".karven-restore-", 0), std::string::npos) << entry.path();

    // A folder named with a trailing slash is that folder.
    const fs::path slashed = dir.path() / "r3";
    CommandResult with_slash =
        run_host_command({"restore", "--from", archive.string(), "--data", slashed.string() + "/"});
    ASSERT_EQ(with_slash.status, 0) << with_slash.err;
    EXPECT_TRUE(fs::exists(slashed / "host.db"));
}

}  // namespace

}  // namespace karven::e2e
