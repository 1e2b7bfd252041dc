// The usage snapshot of KARVEN2.DAT as start-up loads it, seen through the
// differences the ST command shows.
#include <sstream>

#include "tests/module/core_support.h"

using namespace core_test;

namespace {

// Plants a usage snapshot with known small values and checks how far the figures of ST fall below
// the live counters. A test fills a Snapshot, store_snapshot writes it as the records old, ol2 and
// ol3, and the fixture restarts the host to load it and lets a fresh sysop type =ST. The planted
// values are 1, so a part that is used shows one less than the live counter, and a part that is
// ignored shows the full value.
struct Snapshot {
    uint16_t date;
    uint32_t count_4;
    uint32_t cell;  // usage_counts[0][0]
    unsigned ol3_length = sizeof(sysvar3);
};

// ol3_length must not exceed sizeof(sysvar3), as the insert is given that many bytes of the local
// ol3. Each key is copied with 4 bytes to include its closing zero.
void store_snapshot(const Snapshot &s)
{
    RecordFile f("KARVEN2.DAT", sizeof(sysvar3));
    uint8_t old[464] = {};
    std::memcpy(old, "old", 4);
    f.insert(old, sizeof old);
    sysvar2 ol2{};
    std::memcpy(&ol2, "ol2", 4);
    ol2.stats_date = s.date;
    ol2.system_count_4 = s.count_4;
    f.insert(&ol2, sizeof ol2);
    sysvar3 ol3{};
    std::memcpy(&ol3, "ol3", 4);
    ol3.usage_counts[0][0] = s.cell;
    f.insert(&ol3, s.ol3_length);
}

// A text of <261|a|b> gives a and b, and a text without the tag gives no fields. getline drops an
// empty last field.
std::vector<std::string> usage_fields(const std::string &out)
{
    size_t at = out.find("<261|");
    if (at == std::string::npos) return {};
    std::string body = out.substr(at + 5, out.find('>', at) - at - 5);
    std::vector<std::string> f;
    std::istringstream in(body);
    for (std::string item; std::getline(in, item, '|');) f.push_back(item);
    return f;
}

long current_counts()
{
    long n = 0;
    for (auto &row : sv3->usage_counts)
        for (uint32_t cell : row) n += cell;
    return n;
}

class Snapshots : public ::testing::Test {
protected:
    Snapshots() : host(host_options(2)) {}

    // Restarts with `s` stored (or none) and returns the calls-since and
    // count-4-since differences the sysop sees.
    std::pair<long, long> differences(const Snapshot *s, long &expected_counts, long &expected_count_4)
    {
        if (s) store_snapshot(*s);
        host.restart();
        TestAccount sysop;
        sysop.keys = {"SYSOP"};
        int boss = on_line(host, "Boss" + std::to_string(++logons), sysop);
        // Read after Boss has logged on, so whatever his logon adds to the counters is in the
        // expected values too.
        expected_counts = current_counts();
        expected_count_4 = sv2->system_count_4;
        host.type(boss, "=ST");
        std::vector<std::string> f = usage_fields(host.take(boss));
        if (f.size() < 6) return {-1, -1};
        return {std::stol(f[2]), std::stol(f[5])};
    }

    TestHost host;
    int logons = 0;
};

TEST_F(Snapshots, NoSnapshotMeansTheCurrentValues)
{
    long counts, count_4;
    auto [since, since_4] = differences(nullptr, counts, count_4);
    EXPECT_EQ(since, counts);
    EXPECT_EQ(since_4, count_4);
}

TEST_F(Snapshots, SameDaySubtractsBothParts)
{
    Snapshot s{sv2->stats_date, 1, 1};
    long counts, count_4;
    auto [since, since_4] = differences(&s, counts, count_4);
    EXPECT_EQ(since, counts - 1);
    EXPECT_EQ(since_4, count_4 - 1);
}

TEST_F(Snapshots, AnotherDayClearsTheHourlyTablesOnly)
{
    // The date only has to differ: the cell of ol3 then counts as 0, while the value of ol2 is
    // still subtracted.
    Snapshot s{static_cast<uint16_t>(sv2->stats_date - 1), 1, 1};
    long counts, count_4;
    auto [since, since_4] = differences(&s, counts, count_4);
    EXPECT_EQ(since, counts);
    EXPECT_EQ(since_4, count_4 - 1);
}

TEST_F(Snapshots, ARecordOfTheWrongLengthIsRefused)
{
    Snapshot s{sv2->stats_date, 1, 1, 3000};
    host.take_console();
    long counts, count_4;
    auto [since, since_4] = differences(&s, counts, count_4);
    EXPECT_TRUE(has(host.take_console(), "KARVEN2.DAT: record \"ol3\" of 3000 bytes"));
    EXPECT_EQ(since, counts);
    // The ol2 record has its right length and holds 1, yet nothing is subtracted: one bad record
    // discards both parts.
    EXPECT_EQ(since_4, count_4);
}

}  // namespace
