// The password pool seen from the loop: nothing the loop does waits for a
// hash, and the hashes the host makes carry the limits meant for them.
#include <gtest/gtest.h>

#include <sodium.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <string>

#include "host/services.h"
#include "server/accounts/accounts.h"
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

}  // namespace
