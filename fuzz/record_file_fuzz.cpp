// The record-file readers on stored rows nobody checked: a table of a
// record file filled by hand (any key, any data of any type and length,
// any position, a wrong record length in dfa_meta), then the module's calls
// with any operation, key and position.  A read never writes past the
// caller's record, and no call throws once the file is open.
#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>
#include <spdlog/spdlog.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/clean_text.h"
#include "module_api/services.h"
#include "server/common/common.h"
#include "server/records/record_file.h"

namespace {

// Binds a value of a type the input chooses: text, blob, integer, real or NULL.
void bind_any(FuzzedDataProvider &in, sqlite3_stmt *st, int col)
{
    switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0: {
        std::string s = in.ConsumeRandomLengthString(64);
        sqlite3_bind_text(st, col, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        break;
    }
    case 1: {
        std::vector<unsigned char> b = in.ConsumeBytes<unsigned char>(in.ConsumeIntegralInRange(0, 2100));
        sqlite3_bind_blob(st, col, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
        break;
    }
    case 2:
        sqlite3_bind_int64(st, col, in.ConsumeIntegral<sqlite3_int64>());
        break;
    case 3:
        sqlite3_bind_double(st, col, in.ConsumeFloatingPoint<double>());
        break;
    case 4:
        sqlite3_bind_null(st, col);
        break;
    }
}

void store_rows(FuzzedDataProvider &in, sqlite3 *db)
{
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO records(pos, key, data) VALUES (?1, ?2, ?3)", -1, &st, nullptr) !=
        SQLITE_OK)
        karven::fuzz::broken();
    for (int rows = in.ConsumeIntegralInRange(0, 12); rows > 0; --rows) {
        if (in.ConsumeBool())
            sqlite3_bind_int64(st, 1, in.ConsumeIntegralInRange<sqlite3_int64>(-3, 40));
        else
            sqlite3_bind_null(st, 1);
        bind_any(in, st, 2);
        bind_any(in, st, 3);
        sqlite3_step(st);  // a constraint may refuse the row: then it is not there
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
    }
    sqlite3_finalize(st);
    if (in.ConsumeBool()) {
        std::string sql = "UPDATE dfa_meta SET reclen = " + std::to_string(in.ConsumeIntegralInRange(-1, 5000)) +
                          " WHERE name = 'records'";
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
}

void run_calls(FuzzedDataProvider &in, unsigned reclen)
{
    // The caller's record, exactly reclen bytes: a longer copy is a heap overflow.
    std::vector<unsigned char> rec(reclen);
    while (in.remaining_bytes() > 0) {
        const int op = in.ConsumeIntegralInRange(-1, 60);
        std::string key = in.ConsumeRandomLengthString(reclen + 8);
        switch (in.ConsumeIntegralInRange(0, 9)) {
        case 0:
            dfaAcqLock(rec.data(), key.c_str(), in.ConsumeIntegralInRange(0, 1), op, 0);
            break;
        case 1:
            dfaQuery(in.ConsumeBool() ? key.c_str() : nullptr, 0, op);
            break;
        case 2:
            dfaAcqNPLock(rec.data(), in.ConsumeBool(), op, 0);
            break;
        case 3:
            dfaQueryNP(op);
            break;
        case 4:
            dfaAcqAbsLock(rec.data(), in.ConsumeIntegralInRange<long>(-2, 45), 0, 0);
            break;
        case 5:
            dfaAcqAbsLock(rec.data(), dfaAbs(), 0, 0);
            break;
        case 6: {
            std::vector<unsigned char> data = in.ConsumeBytes<unsigned char>(in.ConsumeIntegralInRange(0u, reclen));
            dfaInsertV(data.data(), static_cast<unsigned>(data.size()));
            break;
        }
        case 7: {
            std::vector<unsigned char> data(reclen);
            std::vector<unsigned char> given = in.ConsumeBytes<unsigned char>(reclen);
            std::copy(given.begin(), given.end(), data.begin());
            dfaUpdate(data.data());
            break;
        }
        case 8:
            dfaDelete();
            break;
        case 9:
            if (dfaLastLen() > reclen) karven::fuzz::broken();
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    spdlog::set_level(spdlog::level::off);  // every refused call logs a line
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const unsigned reclen = in.ConsumeIntegralInRange(1u, 2048u);
    sqlite3 *db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) karven::fuzz::broken();
    try {
        // The first open makes the table; the rows go in behind its back.
        dfaClose(karven::host::dfa_open_in(db, "records", reclen));
        store_rows(in, db);
        dfa_file *f = nullptr;
        try {
            f = karven::host::dfa_open_in(db, "records", reclen);
        } catch (const karven::host::StartupError &) {
            // another record length in dfa_meta: refused at open, as it must be
        }
        if (f) {
            dfaSetBlk(f);
            run_calls(in, reclen);
            dfaRstBlk();
            dfaClose(f);
        }
    } catch (const karven::host::StartupError &) {
        karven::fuzz::broken();  // only the reopen may refuse
    }
    sqlite3_close(db);
    return 0;
}
