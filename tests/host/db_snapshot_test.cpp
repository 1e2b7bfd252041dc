// One moment of several databases: what is written after the snapshot is
// taken, to any of them, is in none of the copies made from it later.
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "server/common/common.h"
#include "server/common/db_snapshot.h"

namespace fs = std::filesystem;
using karven::host::DatabaseSnapshot;

namespace {

struct Folder {
    fs::path dir;
    Folder()
    {
        std::string pattern = (fs::temp_directory_path() / "karven-snapshot-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
    }
    ~Folder()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

class Db {
public:
    explicit Db(const fs::path &path)
    {
        EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
        run("PRAGMA journal_mode=WAL");
    }
    ~Db() { sqlite3_close(db_); }
    void run(const std::string &sql)
    {
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    }
    long value(const std::string &sql)
    {
        sqlite3_stmt *st = nullptr;
        long v = -1;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            v = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return v;
    }

private:
    sqlite3 *db_ = nullptr;
};

TEST(DatabaseSnapshot, CopiesShowEveryDatabaseAsItWasWhenTheSnapshotWasTaken)
{
    Folder data, out;
    Db a(data.dir / "host.db"), b(data.dir / "KARVENA.DAT");
    a.run("CREATE TABLE t(v INTEGER); INSERT INTO t VALUES (1)");
    b.run("CREATE TABLE t(v INTEGER); INSERT INTO t VALUES (10)");
    std::ofstream(data.dir / "host.toml") << "not a database\n";

    DatabaseSnapshot snapshot(data.dir);
    EXPECT_EQ(snapshot.names(), (std::vector<std::string>{"KARVENA.DAT", "host.db"}));
    // Writers are not held up by the snapshot (WAL), and what they write
    // now belongs to a later moment.
    a.run("UPDATE t SET v = 2");
    b.run("UPDATE t SET v = 20; INSERT INTO t VALUES (30)");
    EXPECT_EQ(snapshot.write_copies(out.dir), 2);
    // The copies stand alone: nothing of them is in a -wal beside them.
    EXPECT_FALSE(fs::exists(out.dir / "host.db-wal"));

    Db ca(out.dir / "host.db"), cb(out.dir / "KARVENA.DAT");
    EXPECT_EQ(ca.value("SELECT sum(v) FROM t"), 1);
    EXPECT_EQ(cb.value("SELECT sum(v) FROM t"), 10);
    EXPECT_FALSE(fs::exists(out.dir / "host.toml"));
    EXPECT_EQ(karven::host::database_integrity(out.dir / "host.db"), "ok");
}

TEST(DatabaseSnapshot, ACopyIsNeverWrittenOverAnExistingFile)
{
    Folder data, out;
    Db a(data.dir / "host.db");
    a.run("CREATE TABLE t(v INTEGER)");
    std::ofstream(out.dir / "host.db") << "kept";
    DatabaseSnapshot snapshot(data.dir);
    EXPECT_THROW(snapshot.write_copies(out.dir), karven::host::StartupError);
    std::ifstream in(out.dir / "host.db");
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "kept");
}

}  // namespace
