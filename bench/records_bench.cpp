// Keyed record files: insert, equal-key lookup and a walk in key order, on a
// real file in a temporary data folder.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "module_api/services.h"
#include "server/common/common.h"
#include "server/records/record_file.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned note_len = 252;

// A data folder with KARVENA.DAT selected, holding `records` notes spread
// over `records / 10` recipients; removed again when the benchmark ends.
class NoteFile {
public:
    explicit NoteFile(long records)
    {
        std::string pattern = (fs::temp_directory_path() / "karven-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        dir_ = pattern;
        karven::host::set_data_dir(dir_);
        dfaSetBlk(dfaOpen("KARVENA.DAT", note_len, nullptr));
        for (long i = 0; i < records; ++i) insert(recipient(i % (records / 10 + 1)));
    }
    ~NoteFile()
    {
        karven::host::dfa_close_all();
        fs::remove_all(dir_);
    }
    static std::string recipient(long n) { return "user " + std::to_string(n); }
    static void insert(const std::string &key)
    {
        std::vector<char> r(note_len, 0);
        std::memcpy(r.data(), key.data(), key.size());
        if (!dfaInsert(r.data())) std::abort();
    }

private:
    fs::path dir_;
};

void BM_Insert(benchmark::State &state)
{
    NoteFile file(0);
    long n = 0;
    for (auto _ : state) NoteFile::insert(NoteFile::recipient(n++ % 500));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Insert);

void BM_LookupEqual(benchmark::State &state)
{
    NoteFile file(state.range(0));
    std::vector<char> r(note_len);
    const long recipients = state.range(0) / 10;
    long n = 0;
    for (auto _ : state) {
        std::string key = NoteFile::recipient(n++ % recipients);
        benchmark::DoNotOptimize(dfaAcqLock(r.data(), key.c_str(), 0, DFA_EQUAL, 0));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupEqual)->Arg(1000)->Arg(10000);

// The daily cleanup's walk: every record in key order, each re-read by position.
void BM_WalkAll(benchmark::State &state)
{
    NoteFile file(state.range(0));
    std::vector<char> r(note_len);
    for (auto _ : state) {
        long seen = 0;
        for (int ok = dfaQuery(nullptr, 0, DFA_Q_FIRST); ok; ok = dfaQueryNP(DFA_Q_NEXT)) {
            dfaGetAbsLock(r.data(), dfaAbs(), 0, 0);
            ++seen;
        }
        if (seen != state.range(0)) state.SkipWithError("walk missed records");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WalkAll)->Arg(1000)->Arg(10000);

}  // namespace
