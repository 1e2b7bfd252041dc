// Start-up: the banner and the recent-callers file as it is loaded, whole or
// damaged.
#include "core/recent_callers.h"
#include "tests/module/core_support.h"

using namespace core_test;

namespace {

// The caller-list tests plant a list file in the host's data folder, restart so the module loads
// it, then restart again so the shutdown writes the loaded list back, where read_callers can
// inspect it. Option 56 sets how many entries the list holds. Ids numbered from Caller0 let a test
// see by name which entries survived and in what order.
std::vector<recent_caller> callers(int n)
{
    std::vector<recent_caller> v;
    for (int i = 0; i < n; ++i)
        v.push_back(caller(("Caller" + std::to_string(i)).c_str(), packed_time(8, i % 60), packed_time(9, i % 60)));
    return v;
}

TEST(Startup, ShowsTheBannerOnTheConsole)
{
    TestHost host(host_options(2));
    EXPECT_TRUE(has(host.console(), "KARVEN: V2.10.00"));
}

TEST(Startup, TheModuleDescriptionIsCutTo24Characters)
{
    TestHost host(host_options(2));
    std::ofstream(host.data_dir() / "karven.MDF") << "KARVEN global commands and a long tail\n";
    host.restart();
    bool found = false;
    for (int i = 0; i < nmods; ++i)
        if (module[i] != nullptr && std::strncmp(module[i]->descrp, "KARVEN", 6) == 0) {
            found = true;
            // "KARVEN global commands " takes 23 characters, so one letter of "and" still fits.
            EXPECT_STREQ(module[i]->descrp, "KARVEN global commands a");
        }
    EXPECT_TRUE(found);
}

TEST(Startup, AListFileLongerThanTheCapacityLoadsOnlyTheCapacity)
{
    TestHost host(host_options(2, {{56, "2"}}));
    // Count and entries agree at 100, so nothing but the capacity of 2 can shorten the list.
    write_callers(host, 100, callers(100));
    restart_keeping_callers(host);
    host.restart();  // its shutdown writes back what the start loaded
    CallerList list = read_callers(host);
    EXPECT_EQ(list.count, 2);
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_STREQ(list.entries[0].caller_userid, "Caller0");
    EXPECT_STREQ(list.entries[1].caller_userid, "Caller1");
}

TEST(Startup, ASmallerCountLeavesTheRestOfTheListEmpty)
{
    TestHost host(host_options(2, {{56, "5"}}));
    write_callers(host, 2, callers(2));
    restart_keeping_callers(host);
    host.restart();
    CallerList list = read_callers(host);
    // The count written back is the capacity, 5, not the 2 entries that were loaded.
    EXPECT_EQ(list.count, 5);
    ASSERT_EQ(list.entries.size(), 5u);
    EXPECT_STREQ(list.entries[1].caller_userid, "Caller1");
    EXPECT_EQ(list.entries[2].caller_userid[0], '\0');
}

TEST(Startup, AListFileShorterThanItsCountLoadsTheWholeEntriesAndLogs)
{
    TestHost host(host_options(2, {{56, "10"}}));
    // The count claims 6, but three whole entries and 20 bytes of a broken fourth follow.
    write_callers(host, 6, callers(3), 20);
    host.take_console();
    restart_keeping_callers(host);
    EXPECT_TRUE(has(host.take_console(), "KARVENRC.LST: count 6 does not match"));
    host.restart();
    CallerList list = read_callers(host);
    ASSERT_EQ(list.entries.size(), 10u);
    EXPECT_STREQ(list.entries[2].caller_userid, "Caller2");
    EXPECT_EQ(list.entries[3].caller_userid[0], '\0') << "a torn entry must not be loaded";
}

TEST(Startup, ANegativeCountLoadsNothing)
{
    TestHost host(host_options(2, {{56, "3"}}));
    // Three good entries follow the count, so empty slots prove that the count was obeyed.
    write_callers(host, -1, callers(3));
    restart_keeping_callers(host);
    host.restart();
    CallerList list = read_callers(host);
    ASSERT_EQ(list.entries.size(), 3u);
    for (const recent_caller &e : list.entries) EXPECT_EQ(e.caller_userid[0], '\0');
}

TEST(Startup, AListThatCannotBeWrittenKeepsThePreviousFile)
{
    TestHost host(host_options(2, {{56, "3"}}));
    int ann = on_line(host, "Ann");
    host.hangup(ann);
    // The folder takes the temporary name only after Ann's hangup has stored the list, so just
    // Ben's write fails.
    std::filesystem::create_directory(host.data_dir() / "KARVENRC.LST.tmp");
    int ben = on_line(host, "Ben");
    host.take_console();
    host.hangup(ben);
    EXPECT_TRUE(has(host.take_console(), "KARVENRC.LST: not written"));
    CallerList list = read_callers(host);
    // A missing file gives -1 and no entries, so this must stop the test before entries[0] is
    // read.
    ASSERT_EQ(list.count, 3);
    EXPECT_STREQ(list.entries[0].caller_userid, "Ann");
    std::filesystem::remove(host.data_dir() / "KARVENRC.LST.tmp");
}

}  // namespace
