// What one logon's password check costs at a given Argon2id setting: one
// verify of a stored hash, on one core.  Its inverse is the logons per second
// one core gives; the host runs one check per core at once (password pool).
//
// Args: memory in MiB, passes.  64 / 2 is what the host ships
// (password_hash_mib, password_passes); 19 / 2 is the least that OWASP's
// password storage advice accepts for Argon2id.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <stdexcept>
#include <string>

namespace {

void BM_PasswordCheck(benchmark::State &state)
{
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
    const std::size_t memory = static_cast<std::size_t>(state.range(0)) * 1024 * 1024;
    const unsigned long long passes = static_cast<unsigned long long>(state.range(1));
    const std::string password = "correct horse battery staple";
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(hash, password.data(), password.size(), passes, memory, crypto_pwhash_ALG_ARGON2ID13) !=
        0)
        throw std::runtime_error("not enough memory to hash a password");
    for (auto _ : state) {
        const int rc = crypto_pwhash_str_verify(hash, password.data(), password.size());
        if (rc != 0) state.SkipWithError("the password did not verify");
        benchmark::DoNotOptimize(rc);
    }
    // Per second of this process's CPU: the checks one core gives, however
    // busy the machine is with other work.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PasswordCheck)
    ->ArgNames({"MiB", "passes"})
    ->Args({64, 2})
    ->Args({19, 2})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

}  // namespace
