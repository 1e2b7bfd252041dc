// Formatting a message into the output buffer, and splitting a typed line:
// both run for every line typed anywhere in the system.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "module_api/services.h"
#include "server/common/common.h"
#include "server/messages/message_service.h"

namespace {

char *bench_var()
{
    // The array is static because the caller gets a bare pointer to it, which must stay valid
    // after the function returns.
    static char text[] = "Sysop";
    return text;
}

// A message block on a scratch data folder, selected for the benchmark.
class Block {
public:
    Block()
    {
        dir_ = std::filesystem::temp_directory_path() / ("karven-bench-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(dir_);
        saved_ = karven::host::data_dir();
        karven::host::set_data_dir(dir_);
        std::ofstream(dir_ / "B.MCV") << "[msg.1]\n"
                                         "en = \"\\u001b[1;33m${BV}\\u001b[0m: note %d from %-20s at %s on %s.\\n\"\n"
                                         "de = \"${BV}: Nachricht %d von %-20s um %s am %s.\\n\"\n";
        // Both texts of the message begin with ${BV}, so the name is registered here before the
        // block is opened and selected.
        register_textvar("BV", bench_var);
        blk_ = opnmsg("B.MCV");
        setmbk(blk_);
    }
    ~Block()
    {
        // The message service stops while the scratch folder still exists, then the earlier data
        // folder is put back, and only after that is the scratch folder deleted.
        karven::host::messages_stop();
        karven::host::set_data_dir(saved_);
        std::filesystem::remove_all(dir_);
    }

private:
    std::filesystem::path dir_, saved_;
    msg_block *blk_;
};

void BM_Prfmsg(benchmark::State &state)
{
    Block block;
    for (auto _ : state) {
        // The arguments must follow the order of the conversions in B.MCV: %d, %-20s, %s, %s. The
        // 18-character name is padded to 20 by %-20s.
        prfmsg(1, 17, "Somebody Somewhere", "12:34:56", "01/03/27");
        benchmark::DoNotOptimize(prfptr);
        clrprf();
    }
}
BENCHMARK(BM_Prfmsg);

void BM_ParsinRstrin(benchmark::State &state)
{
    const char line[] = "=Bob Smith this is a quick note of a few words for Bob";
    for (auto _ : state) {
        // The line is copied afresh on each pass because the parser works on the shared input
        // buffer. sizeof counts the terminating NUL, so the copy includes it and inplen leaves it
        // out.
        std::memcpy(input, line, sizeof line);
        inplen = sizeof line - 1;
        parsin();
        rstrin();
        benchmark::DoNotOptimize(margc);
    }
}
BENCHMARK(BM_ParsinRstrin);

void BM_Profan(benchmark::State &state)
{
    const char line[] = "=Bob Smith this is a quick note of a few words for Bob, darn it!";
    for (auto _ : state) benchmark::DoNotOptimize(profan(line));
}
BENCHMARK(BM_Profan);

}  // namespace
