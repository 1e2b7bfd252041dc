// `karven-host snapshot`: the records "old", "ol2" and "ol3" of KARVEN2.DAT
// written from the statistics blocks stored in host.db, on a real data folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "module_api/services.h"
#include "server/accounts/account_service.h"
#include "server/common/common.h"
#include "server/engine/engine.h"
#include "server/tools/snapshot.h"

namespace fs = std::filesystem;
using namespace karven::host;

namespace {

// Runs the snapshot writer on a real folder and reads its output back. Each test starts in a newly
// initialised data folder; those that need statistics store known blocks in host.db and close the
// accounts again, then write_snapshot runs and records() fetches the result through the dfa calls.
// Records are compared as raw bytes, which pins their lengths and field offsets. set_data_dir
// points the host code at the folder, so it has to run before blocks are stored or a snapshot is
// written.
class SnapshotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "karven-snapshot-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        // mkdtemp only supplies a unique name; the directory goes again so that
        // initialise_data_folder starts from a path that does not exist.
        fs::remove(dir_);
        initialise_data_folder(dir_, "sysop1");
        set_data_dir(dir_);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Stores blocks in host.db as a stopped host leaves them.
    void store_blocks(const sysvar2 &s2, const sysvar3 &s3)
    {
        accounts_open("SYSOP");
        write_statistics(s2, s3);
        accounts_close();
    }

    // Every record of KARVEN2.DAT with key `name`.
    std::vector<std::vector<unsigned char>> records(const char *name)
    {
        std::vector<std::vector<unsigned char>> out;
        dfa_file *f = dfaOpen("KARVEN2.DAT", 3076, nullptr);
        dfaSetBlk(f);
        std::vector<unsigned char> buf(3076);
        // The first call finds the key and the later ones step on through its duplicates, so a
        // record left over from an earlier snapshot shows up as an extra entry.
        for (int ok = dfaAcqLock(buf.data(), name, 0, DFA_EQUAL, 0); ok;
             ok = dfaAcqNPLock(buf.data(), 1, DFA_NEXT, 0)) {
            out.emplace_back(buf.begin(), buf.begin() + dfaLastLen());
        }
        dfaRstBlk();
        dfaClose(f);
        return out;
    }

    fs::path dir_;
};

sysvar2 sample_sv2(uint32_t base)
{
    sysvar2 s{};
    // The fill makes bytes outside the fields set below nonzero, so the byte comparison notices
    // when they are not carried over.
    std::memset(&s, 0x5A, sizeof s);
    s.stats_date = 0x5E23;
    s.system_count_1 = base + 1;
    s.system_count_2 = base + 2;
    s.system_count_3 = base + 3;
    s.system_count_4 = base + 4;
    return s;
}

sysvar3 sample_sv3(uint32_t base)
{
    sysvar3 s{};
    s.reserved_0 = 0xDEADBEEF;
    for (int d = 0; d < 16; ++d) {
        for (int h = 0; h < 24; ++h) {
            // With base 20, d = 2 and h = 3 give 223 here and 2023 below. As h stays under 100, no
            // two cells of one table are equal, and a shifted copy is caught.
            s.usage_seconds[d][h] = base + static_cast<uint32_t>(d * 100 + h);
            s.usage_counts[d][h] = base + static_cast<uint32_t>(d * 1000 + h);
        }
    }
    return s;
}

TEST_F(SnapshotTest, RecordsCopyTheStoredBlocksAfterTheirNames)
{
    const sysvar2 s2 = sample_sv2(10);
    const sysvar3 s3 = sample_sv3(20);
    store_blocks(s2, s3);
    write_snapshot();

    auto old = records("old");
    ASSERT_EQ(old.size(), 1u);
    ASSERT_EQ(old[0].size(), 464u);
    EXPECT_STREQ(reinterpret_cast<const char *>(old[0].data()), "old");

    auto ol2 = records("ol2");
    ASSERT_EQ(ol2.size(), 1u);
    ASSERT_EQ(ol2[0].size(), 232u);
    EXPECT_EQ(std::memcmp(ol2[0].data(), "ol2", 4), 0);
    // The name replaces the block's first four bytes and the rest keeps its offset: 232 - 4 = 228
    // bytes.
    EXPECT_EQ(std::memcmp(ol2[0].data() + 4, reinterpret_cast<const unsigned char *>(&s2) + 4, 228), 0);

    auto ol3 = records("ol3");
    ASSERT_EQ(ol3.size(), 1u);
    ASSERT_EQ(ol3[0].size(), 3076u);
    EXPECT_EQ(std::memcmp(ol3[0].data(), "ol3", 4), 0);
    EXPECT_EQ(std::memcmp(ol3[0].data() + 4, reinterpret_cast<const unsigned char *>(&s3) + 4, 3072), 0);
}

TEST_F(SnapshotTest, ASecondSnapshotReplacesTheFirst)
{
    store_blocks(sample_sv2(1), sample_sv3(1));
    write_snapshot();
    const sysvar2 later = sample_sv2(500);
    store_blocks(later, sample_sv3(500));
    write_snapshot();
    for (const char *name : {"old", "ol2", "ol3"}) EXPECT_EQ(records(name).size(), 1u) << name;
    sysvar2 got{};
    // Offsets after the name are those of the struct, so the record reads as a sysvar2; the first
    // snapshot would give 5 here, the second gives 504.
    std::memcpy(&got, records("ol2")[0].data(), sizeof got);
    EXPECT_EQ(got.system_count_4, later.system_count_4);
}

TEST_F(SnapshotTest, NoStoredBlocksGiveAnAllZeroSnapshot)
{
    write_snapshot();
    auto ol3 = records("ol3");
    ASSERT_EQ(ol3.size(), 1u);
    ASSERT_EQ(ol3[0].size(), 3076u);
    for (size_t i = 4; i < ol3[0].size(); ++i) ASSERT_EQ(ol3[0][i], 0) << i;
}

TEST_F(SnapshotTest, AFolderWithoutHostDbIsRefusedAndLeftAlone)
{
    fs::remove(dir_ / "host.db");
    try {
        write_snapshot();
        FAIL() << "no error";
    } catch (const StartupError &e) {
        EXPECT_NE(std::string(e.what()).find("host.db: no such file"), std::string::npos) << e.what();
    }
    // Neither file may appear as a side effect of the refused run.
    EXPECT_FALSE(fs::exists(dir_ / "host.db"));
    EXPECT_FALSE(fs::exists(dir_ / "KARVEN2.DAT"));
}

}  // namespace
