// The password pool seen from the loop: nothing the loop does waits for a
// hash, and the hashes the host makes carry the limits meant for them.
#include <gtest/gtest.h>

#include <sodium.h>
#include <sqlite3.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <string>

#include "module_api/services.h"
#include "server/accounts/account_service.h"
#include "server/accounts/check_process.h"
#include "server/accounts/password_pool.h"
#include "server/accounts/test_seams.h"
#include "server/testhost/test_host.h"

namespace {

using karven::test::TestHost;
namespace host = karven::host;

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// As a module changes a password: the new one written into the account file.
void write_password(const char *id, const std::string &password)
{
    account_rec rec{};
    dfaSetBlk(accbb);
    ASSERT_TRUE(dfaAcqLock(&rec, id, 0, DFA_EQUAL, 0));
    stzcpy(rec.password, password.c_str(), sizeof rec.password);
    ASSERT_TRUE(dfaUpdate(&rec));
    dfaRstBlk();
}

// 400 changes of one account wait for the pool (one hash at a time, each a
// millisecond or so); that account's owner logs on.  His logon waits for the
// newest password, and nobody else waits for anything.
TEST(PasswordWork, QueuedChangesAndALogonWaitingForThemStallNobody)
{
    karven::test::TestHostOptions options;
    options.modules = {};
    TestHost host(options);
    host.configure({{"password_memory_mib", "64"}, {"password_queue", "1000"}});  // one hash at a time
    karven::test::TestAccount spec;
    spec.password = "first1";
    host.add_user("Ann", spec);
    host.add_user("Bob");
    const int bob = host.logon("Bob");
    host.take(bob);

    const int ann = host.connect();
    host.type(ann, "Ann");
    host.take(ann);

    host::set_password_limits({1, 4u << 20});
    // One transaction: 400 commits of their own would only make the test slow.
    ASSERT_EQ(sqlite3_exec(host::host_db(), "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    for (int i = 0; i < 399; ++i) write_password("Ann", "pw" + std::to_string(i));
    write_password("Ann", "last99");
    ASSERT_EQ(sqlite3_exec(host::host_db(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);

    const auto start = std::chrono::steady_clock::now();
    host.type_now(ann, "last99");
    host.type_now(bob, "w");
    const std::string answer = host.take(bob);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(has(answer, "1 on line.")) << answer;
    EXPECT_LT(took, std::chrono::milliseconds(100));
    EXPECT_TRUE(host::password_change_pending("Ann")) << "the hashes were still being made";
    EXPECT_FALSE(has(host.take(ann), "Welcome"));

    host.run();
    host::set_password_limits(host::minimal_password_limits());
    EXPECT_TRUE(has(host.take(ann), "Welcome, Ann!")) << "checked against the newest password";
}

// A password written inside a host transaction that is then undone is not
// changed; one whose transaction is stored is.
TEST(PasswordWork, AChangeCountsOnlyWithItsTransaction)
{
    karven::test::TestHostOptions options;
    options.modules = {};
    TestHost host(options);
    host.add_user("Ann");
    ASSERT_TRUE(bgntrx());
    write_password("Ann", "undone");
    rbktrx();
    host.run();
    EXPECT_TRUE(host::verify_password(*host::password_hash("Ann"), "secret")) << "the old password stays";
    ASSERT_TRUE(bgntrx());
    write_password("Ann", "stored");
    EXPECT_FALSE(host::password_change_pending("Ann")) << "not before the commit";
    ASSERT_TRUE(cmttrx());
    host.run();
    const auto hash = host::password_hash("Ann");
    ASSERT_TRUE(hash);
    EXPECT_TRUE(host::verify_password(*hash, "stored"));
    EXPECT_FALSE(host::verify_password(*hash, "undone"));
}

// Test users are hashed cheaply; every other hash the host makes (the
// production path) uses libsodium's interactive limits.
TEST(PasswordWork, ProductionHashesUseTheInteractiveLimits)
{
    ASSERT_GE(sodium_init(), 0);
    const std::string production = host::hash_password("secret");
    EXPECT_EQ(crypto_pwhash_str_needs_rehash(production.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                             crypto_pwhash_MEMLIMIT_INTERACTIVE),
              0)
        << production;

    TestHost host;
    host.add_user("Ann");
    const auto test_user = host::password_hash("Ann");
    ASSERT_TRUE(test_user);
    EXPECT_EQ(
        crypto_pwhash_str_needs_rehash(test_user->c_str(), crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN), 0)
        << *test_user;
    EXPECT_TRUE(host::verify_password(*test_user, "secret"));
}

// password_hash_mib and password_passes are what the next hash is made
// with; a hash made before keeps its own cost and still verifies.
TEST(PasswordWork, TheSettingsSetTheCostOfNewHashes)
{
    ASSERT_GE(sodium_init(), 0);
    const std::string before = host::hash_password("secret");
    host::set_password_cost(19, 3);
    const std::string after = host::hash_password("secret");
    host::set_password_limits(host::interactive_password_limits());
    EXPECT_EQ(crypto_pwhash_str_needs_rehash(after.c_str(), 3, std::size_t{19} * 1024 * 1024), 0) << after;
    EXPECT_TRUE(host::verify_password(after, "secret"));
    EXPECT_TRUE(host::verify_password(before, "secret"));
    EXPECT_NE(crypto_pwhash_str_needs_rehash(before.c_str(), 3, std::size_t{19} * 1024 * 1024), 0) << before;
}

// One run per core as far as the memory holds at 64 MiB each, never none.
TEST(PasswordWork, ThePoolHoldsOneRunPerCoreWithinItsMemory)
{
    struct Case {
        int cores;
        long long memory_mib;
        int size;
    };
    const Case cases[] = {
        {15, 512, 8},     // the old default: the memory decides
        {15, 960, 15},    // exactly one per core
        {15, 6144, 15},   // more memory than the cores can use
        {4, 127, 1},      // less than two runs' worth
        {4, 0, 1},        // memory not known: still one at a time
        {0, 4096, 1},     // cores not known
        {64, 65536, 64},  // the largest setting
    };
    for (const Case &c : cases)
        EXPECT_EQ(host::password_pool_size(c.cores, c.memory_mib), c.size) << c.cores << " cores, " << c.memory_mib;
    EXPECT_EQ(host::password_memory_auto_mib(23 * 1024), 23 * 256);
    // A quarter of a small machine's memory bounds the runs below its cores.
    EXPECT_EQ(host::password_pool_size(8, host::password_memory_auto_mib(1024)), 4);
    // Cheaper hashes (password_hash_mib) fit more runs into the same memory.
    EXPECT_EQ(host::password_pool_size(15, 512, 19), 15);
    EXPECT_EQ(host::password_pool_size(15, 128, 19), 6);
    EXPECT_EQ(host::password_pool_size(15, 512, 128), 4);
}

// A limit is found on the process's own group or any group above it, in
// either version of the control-group tree; "max" and v1's near-2^63 mean
// none.
TEST(PasswordWork, TheMemoryLimitIsTheSmallestOfTheGroupsAbove)
{
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("karven-cgroup-" + std::to_string(::getpid()));
    auto limit = [&](const std::string &dir, const std::string &file, const std::string &value) {
        std::filesystem::create_directories(root / dir);
        std::ofstream(root / dir / file) << value << "\n";
    };
    limit("system.slice", "memory.max", "max");
    limit("system.slice/karven.service", "memory.max", "1073741824");
    limit("machine.slice", "memory.max", "268435456");
    limit("machine.slice/vm/inner", "memory.max", "1073741824");
    limit("memory/a", "memory.limit_in_bytes", "9223372036854771712");
    limit("memory/a/b", "memory.limit_in_bytes", "536870912");
    const std::pair<const char *, long long> cases[] = {
        {"0::/system.slice/karven.service\n", 1024},
        {"0::/system.slice\n", 0},
        {"0::/\n", 0},
        {"0::/machine.slice/vm/inner\n", 256},
        {"4:memory:/a/b\n", 512},
        {"4:memory:/a\n", 0},
        {"4:cpu,memory:/a/b\n", 512},
        {"5:cpu:/a/b\n", 0},
        {"4:memory:/a/b\n0::/system.slice/karven.service\n", 512},
        {"", 0},
    };
    for (const auto &[groups, mib] : cases)
        EXPECT_EQ(host::cgroup_memory_limit_mib(groups, root.string()), mib) << groups;
    std::filesystem::remove_all(root);
}

// The host applies the rule to this machine: "auto" by the cores and a
// quarter of the memory, a number as the cap it always was.
TEST(PasswordWork, TheHostSizesItsPoolFromTheSetting)
{
    const host::PasswordMachine machine = host::password_machine();
    ASSERT_GE(machine.cores, 1);
    ASSERT_GT(machine.memory_mib, 0);
    TestHost test_host;
    EXPECT_EQ(host::password_pool_running_limit(),
              host::password_pool_size(machine.cores, host::password_memory_auto_mib(machine.memory_mib)));
    test_host.configure({{"password_memory_mib", "128"}});
    EXPECT_EQ(host::password_pool_running_limit(), std::min(2, machine.cores));
    test_host.configure({{"password_memory_mib", "\"auto\""}});
    EXPECT_EQ(host::password_pool_running_limit(),
              host::password_pool_size(machine.cores, host::password_memory_auto_mib(machine.memory_mib)));
}

// The same hash with one character of its digest changed.
std::string other_digest(std::string hash)
{
    char &c = hash[hash.size() - 10];
    c = c == 'A' ? 'B' : 'A';
    return hash;
}

using Answer = host::CheckAnswer;

std::string cheap_hash(const std::string &password)
{
    host::set_password_limits(host::minimal_password_limits());
    std::string hash = host::hash_password(password);
    host::set_password_limits(host::interactive_password_limits());
    return hash;
}

// A check process answers as the thread itself would; one that died is
// replaced (the check it missed is the caller's to make), and one that is
// let go is gone.
TEST(PasswordWork, ACheckProcessAnswersLikeTheThreadAndIsReplacedWhenItDies)
{
    const std::string hash = cheap_hash("secret");
    struct Case {
        std::string hash, password;
        bool matched;
    };
    const Case cases[] = {
        {hash, "secret", true},
        {hash, "Secret", false},
        {hash, "", false},
        {other_digest(hash), "secret", false},
        {"not a hash", "secret", false},
        {"", "secret", false},
        {std::string(300, '$'), "secret", false},
    };
    pid_t first = -1;
    {
        host::CheckProcess process;
        for (const Case &c : cases) {
            EXPECT_EQ(process.check(c.hash, c.password), c.matched ? Answer::matched : Answer::mismatched)
                << c.hash << " " << c.password;
            EXPECT_EQ(host::verify_password(c.hash, c.password), c.matched) << c.hash;
        }
        first = process.pid();
        ASSERT_GT(first, 0);
        ASSERT_EQ(kill(first, SIGKILL), 0);
        EXPECT_EQ(process.check(hash, "secret"), Answer::no_process);
        EXPECT_EQ(process.check(hash, "secret"), Answer::matched);
        EXPECT_NE(process.pid(), first);
        EXPECT_EQ(process.check(hash, std::string(20000, 's')), Answer::no_process) << "too long for a request";
        first = process.pid();
    }
    errno = 0;
    EXPECT_EQ(kill(first, 0), -1);
    EXPECT_EQ(errno, ESRCH) << "ended and reaped";
}

// The child's end as its waiting parent sees it: the signal that ended it,
// 0 when it exited, -1 when it is still there after `limit`.
int end_of(pid_t child, std::chrono::seconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) return -1;
        usleep(10000);
    }
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// A stuck check process (stopped here, as one hung in a lock never answers)
// is killed at the deadline and reaped; the next check starts another.
TEST(PasswordWork, AStuckCheckProcessIsKilledAtItsDeadlineAndReplaced)
{
    const std::string hash = cheap_hash("secret");
    host::CheckProcess process;
    ASSERT_EQ(process.check(hash, "secret"), Answer::matched);
    const pid_t stuck = process.pid();
    ASSERT_EQ(kill(stuck, SIGSTOP), 0);
    EXPECT_EQ(process.check(hash, "secret", std::chrono::milliseconds(100)), Answer::timed_out);
    errno = 0;
    EXPECT_EQ(kill(stuck, 0), -1);
    EXPECT_EQ(errno, ESRCH) << "killed and reaped";
    EXPECT_EQ(process.check(hash, "secret"), Answer::matched);
    EXPECT_NE(process.pid(), stuck);
}

// However the host ends (here: at once, nothing cleaned up), a check process
// that reads nothing any more ends with it.
TEST(PasswordWork, ACheckProcessDoesNotOutliveTheHost)
{
    const std::string hash = cheap_hash("secret");
    // Orphans come to this process, which can then see how they ended.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        host::CheckProcess process;
        pid_t child = -1;
        if (process.check(hash, "secret") == Answer::matched) child = process.pid();
        if (child > 0) kill(child, SIGSTOP);
        (void)!write(report[1], &child, sizeof child);
        _exit(0);
    }
    close(report[1]);
    pid_t child = -1;
    ASSERT_EQ(read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    close(report[0]);
    ASSERT_GT(child, 0);
    EXPECT_EQ(end_of(server, std::chrono::seconds(10)), 0);
    const int ended_by = end_of(child, std::chrono::seconds(10));
    if (ended_by < 0) {
        kill(child, SIGKILL);
        end_of(child, std::chrono::seconds(10));
    }
    EXPECT_EQ(ended_by, SIGKILL) << "the check process outlived its host";
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A logon whose check never answers is told to try again after the
// deadline; it counts as no failure, and the next check has a new process.
TEST(PasswordWork, ALogonWhoseCheckHangsIsAskedToTryAgain)
{
    karven::test::TestHostOptions options;
    options.modules = {};
    TestHost host(options);
    host.add_user("Ann");
    struct Unstall {
        ~Unstall()
        {
            host::stall_check_processes(false);
            host::set_password_check_deadline(host::check_deadline);
        }
    } unstall;
    host::stall_check_processes(true);
    host::set_password_check_deadline(std::chrono::milliseconds(200));
    const int ann = host.connect();
    host.type(ann, "Ann");
    host.type(ann, "secret");
    const std::string told = host.take(ann);
    EXPECT_TRUE(has(told, "Your password could not be checked just now.")) << told;
    EXPECT_TRUE(has(told, "User-ID:")) << told;
    const std::string log = host.console();
    EXPECT_TRUE(has(log, "the password check gave no answer; asked to try again")) << log;
    const std::string killed = "the check process ";
    const std::size_t at = log.find(killed);
    ASSERT_NE(at, std::string::npos) << log;
    const pid_t stuck = static_cast<pid_t>(std::stol(log.substr(at + killed.size())));
    errno = 0;
    EXPECT_EQ(kill(stuck, 0), -1);
    EXPECT_EQ(errno, ESRCH) << "the stuck process is gone";

    host::stall_check_processes(false);
    host.type(ann, "Ann");
    host.type(ann, "secret");
    EXPECT_TRUE(has(host.take(ann), "Welcome, Ann!")) << "no back-off: the unanswered check was no failure";
}

}  // namespace
