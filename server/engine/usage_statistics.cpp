// The statistics blocks sv2 and sv3, kept up to date from real use and
// stored in host.db (table host_statistics, one blob per block) at every
// change of hour and at shutdown.  What the counters mean is written in
// module_api/records.h.
#include <cstring>

#include <sqlite3.h>
#include <spdlog/spdlog.h>

#include "module_api/services.h"
#include "server/accounts/account_service.h"
#include "server/common/common.h"
#include "server/engine/engine_state.h"

extern "C" {
struct sysvar2 *sv2 = nullptr;
struct sysvar3 *sv3 = nullptr;
}

namespace karven::host {

namespace {

engine::EngineState::Statistics &statistics()
{
    return engine::engine_state().statistics;
}

bool ensure_table(sqlite3 *db)
{
    char *err = nullptr;
    if (sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS host_statistics (name TEXT PRIMARY KEY, data BLOB NOT NULL)",
                     nullptr, nullptr, &err) != SQLITE_OK) {
        spdlog::error("host.db: statistics table: {}", err ? err : "unknown error");
        sqlite3_free(err);
        return false;
    }
    return true;
}

bool read_block(sqlite3 *db, const char *name, void *out, std::size_t size)
{
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT data FROM host_statistics WHERE name = ?", -1, &st, nullptr) != SQLITE_OK)
        return false;
    sqlite3_bind_text(st, 1, name, -1, SQLITE_STATIC);
    bool ok = false;
    if (sqlite3_step(st) == SQLITE_ROW) {
        const auto len = static_cast<std::size_t>(sqlite3_column_bytes(st, 0));
        if (len == size) {
            std::memcpy(out, sqlite3_column_blob(st, 0), size);
            ok = true;
        } else {
            spdlog::error("host.db: statistics block {} of {} bytes, expected {}; counting starts at zero", name, len,
                          size);
        }
    }
    sqlite3_finalize(st);
    return ok;
}

void write_block(sqlite3 *db, const char *name, const void *data, std::size_t size)
{
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO host_statistics (name, data) VALUES (?, ?)", -1, &st, nullptr) !=
        SQLITE_OK) {
        spdlog::error("host.db: statistics block {} not stored: {}", name, sqlite3_errmsg(db));
        return;
    }
    sqlite3_bind_text(st, 1, name, -1, SQLITE_STATIC);
    sqlite3_bind_blob(st, 2, data, static_cast<int>(size), SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_DONE)
        spdlog::error("host.db: statistics block {} not stored: {}", name, sqlite3_errmsg(db));
    sqlite3_finalize(st);
}

void roll_day()
{
    const auto day = static_cast<uint16_t>(today());
    if (statistics().sv2.stats_date != day) {
        statistics().sv2.stats_date = day;
        statistics().sv2.system_count_2 = 0;
    }
}

}  // namespace

bool read_statistics(sysvar2 &s2, sysvar3 &s3)
{
    s2 = sysvar2{};
    s3 = sysvar3{};
    sqlite3 *db = host_db();
    if (!db || !ensure_table(db)) return false;
    sysvar2 a{};
    sysvar3 b{};
    if (!read_block(db, "sv2", &a, sizeof a) || !read_block(db, "sv3", &b, sizeof b)) return false;
    s2 = a;
    s3 = b;
    return true;
}

void write_statistics(const sysvar2 &s2, const sysvar3 &s3)
{
    sqlite3 *db = host_db();
    if (!db || !ensure_table(db)) return;
    write_block(db, "sv2", &s2, sizeof s2);
    write_block(db, "sv3", &s3, sizeof s3);
}

namespace engine {

void statistics_start()
{
    read_statistics(statistics().sv2, statistics().sv3);
    sv2 = &statistics().sv2;
    sv3 = &statistics().sv3;
    roll_day();
    statistics_recount_accounts();
}

void statistics_stop()
{
    statistics_save();
    sv2 = nullptr;
    sv3 = nullptr;
}

void statistics_save()
{
    write_statistics(statistics().sv2, statistics().sv3);
}

void statistics_count_logon()
{
    roll_day();
    ++statistics().sv2.system_count_1;
    ++statistics().sv2.system_count_2;
    const std::tm t = clock_local();
    ++statistics().sv3.usage_counts[t.tm_wday][t.tm_hour];
    statistics_recount_accounts();
}

void statistics_second(int active_channels)
{
    roll_day();
    if (active_channels <= 0) return;
    const std::tm t = clock_local();
    statistics().sv3.usage_seconds[t.tm_wday][t.tm_hour] += static_cast<uint32_t>(active_channels);
    statistics().sv2.system_count_4 += static_cast<uint32_t>(active_channels);
}

void statistics_recount_accounts()
{
    // Counted in SQL, not by walking accbb: the account file has one place
    // for everybody, and a module walking it (a paced list of accounts) must
    // keep its place when somebody logs on meanwhile.  Every logon counts
    // again: the statement is the store's, prepared once.
    if (!host_db()) return;
    if (const std::optional<std::int64_t> n = count_accounts())
        statistics().sv2.system_count_3 = static_cast<uint32_t>(*n);
    else
        spdlog::error("host.db: accounts not counted");
}

}  // namespace engine

}  // namespace karven::host
