// karven_load: the host as a chat server under load, beside a bare
// broadcaster on the same generator as the reference for what the machine
// can do.  For each client count it logs N clients on (all on the default
// chat channel), has 20 of them chat, and prints one table:
//
//   logons/s        N clients connecting at once, until each has its prompt
//   KiB/client      the server's resident memory growth per logged-on client
//   saturated       chat lines per second that reached every client, with
//                   each sender keeping a few lines in flight
//   p50/p99 @1/3    latency from each line's intended send time at a third of
//                   that rate (open loop), the median of three steps
//   CPU/line        server CPU per chat line delivered to everybody
//   lost/dup/reord  over every step, the overloaded ones included
//
// The channel-count comparison runs one host per channel count side by side
// and takes turns between them (A B B A A B ...), a short closed-loop run
// each, several rounds: their median rates and the ratio of the medians are
// printed below the table, so a burst of other work on a shared machine
// decides one run, not the comparison.
#include <CLI/CLI.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/load/bare_broadcaster.h"
#include "bench/load/fleet.h"
#include "bench/load/process.h"

namespace fs = std::filesystem;
using namespace karven::load;

namespace {

struct Options {
    std::vector<int> clients = {100, 500, 1000};
    std::string channel_test = "60:64,4096";  // N:channels,channels
    int channels = 0;                         // 0: max(1024, N)
    int senders = 20;
    int threads = 0;
    double step_seconds = 2.0;
    double latency_rate = 0;  // lines/s of the latency steps (0: a third of saturation)
    bool bare = true;
    std::string host_binary;
    std::string keep;                   // data folders go here instead of a temporary folder
    int idle_seconds = 0;               // the fleet stays idle this long after logging on
    std::vector<std::string> settings;  // host.toml lines on top of the bench's own
    int channel_rounds = 7;             // turns of each host in the channel-count comparison
    std::vector<int> logon_among = {100, 4000};  // users on line for the logon-cost table
    int logon_probes = 100;                      // callers who log on and off among them
};

struct Row {
    std::string server;
    std::string failure;  // the run stopped: why
    int n = 0, channels = 0;
    double logons_per_s = 0, logon_cpu_ms = 0;
    std::optional<double> kib_per_client;  // none for the bare broadcaster
    double saturated = 0, p50_ms = 0, p99_ms = 0, cpu_us_per_line = 0;
    std::uint64_t lost = 0, duplicated = 0, reordered = 0;
};

const std::string password = "loadpw";

std::string machine()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line, model = "unknown CPU";
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    return std::to_string(std::thread::hardware_concurrency()) + " cores (nproc), " + model;
}

void report_step(const char *what, const StepResult &s)
{
    std::fprintf(stderr,
                 "    %-10s offered %9.1f/s  delivered %9.1f lines/s (%llu of %llu receptions in %.2f s)  p50 %.2f ms  "
                 "p99 %.2f ms  lost %llu dup %llu reord %llu\n",
                 what, s.offered, s.delivered(), static_cast<unsigned long long>(s.receptions),
                 static_cast<unsigned long long>(s.expected), s.seconds, s.latency.percentile(0.5) / 1000.0,
                 s.latency.percentile(0.99) / 1000.0, static_cast<unsigned long long>(s.lost),
                 static_cast<unsigned long long>(s.duplicated), static_cast<unsigned long long>(s.reordered));
}

void add_faults(Row &row, const StepResult &s)
{
    row.lost += s.lost;
    row.duplicated += s.duplicated;
    row.reordered += s.reordered;
}

// Each sender keeps 16 lines in flight: the rate the server sustains, and
// its CPU per line delivered to all.  cpu() reads the server's CPU seconds.
struct Probe {
    double rate = 0, cpu_us_per_line = 0;
};

template <class Cpu>
Probe probe(Fleet &fleet, double seconds, Row &row, Cpu cpu)
{
    const double c0 = cpu();
    StepResult sat = fleet.closed_loop(seconds, 16);
    const double c1 = cpu();
    report_step("saturate", sat);
    add_faults(row, sat);
    Probe p;
    p.rate = sat.delivered();
    p.cpu_us_per_line = sat.lines ? (c1 - c0) * 1e6 /
                                        (static_cast<double>(sat.receptions) /
                                         (static_cast<double>(sat.expected) / static_cast<double>(sat.lines)))
                                  : 0;
    return p;
}

double median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

constexpr int third_load_steps = 3;

// Rising offered rates from half of row.saturated, doubling, until two
// steps could not keep up (a step that delivers more raises row.saturated
// when `raise`); then the latency at a third of row.saturated (or at
// --latency-rate), the median of third_load_steps steps.
void offered_steps(Fleet &fleet, const Options &o, Row &row, bool raise)
{
    double rate = std::max(row.saturated / 2, 1.0);
    for (int overloaded = 0, steps = 0; overloaded < 2 && steps < 12; ++steps, rate *= 2) {
        StepResult s = fleet.open_loop(rate, o.step_seconds);
        report_step("rising", s);
        add_faults(row, s);
        if (raise) row.saturated = std::max(row.saturated, s.delivered());
        if (s.delivered() < 0.85 * rate) ++overloaded;
    }
    // One step's p99 rests on its slowest 1% of lines, a handful of
    // stalls: the median of three steps is a figure two runs agree on.
    std::vector<double> p50, p99;
    for (int i = 0; i < third_load_steps; ++i) {
        const double rate = o.latency_rate > 0 ? o.latency_rate : std::max(row.saturated / 3, 1.0);
        StepResult third = fleet.open_loop(rate, o.step_seconds);
        report_step("a third", third);
        add_faults(row, third);
        p50.push_back(static_cast<double>(third.latency.percentile(0.5)) / 1000.0);
        p99.push_back(static_cast<double>(third.latency.percentile(0.99)) / 1000.0);
    }
    row.p50_ms = median(p50);
    row.p99_ms = median(p99);
    const auto [low, high] = std::minmax_element(p99.begin(), p99.end());
    std::fprintf(stderr, "    a third:   median p50 %.2f ms, median p99 %.2f ms (p99 of the %d steps %.2f to %.2f)\n",
                 row.p50_ms, row.p99_ms, third_load_steps, *low, *high);
}

// Saturation, the rising rates and the third-load latency, on a fleet that
// is ready.
template <class Cpu>
void chat_phase(Fleet &fleet, const Options &o, Row &row, Cpu cpu)
{
    const Probe p = probe(fleet, o.step_seconds * 1.5, row, cpu);
    row.saturated = p.rate;
    row.cpu_us_per_line = p.cpu_us_per_line;
    offered_steps(fleet, o, row, true);
}

FleetConfig fleet_config(const Options &o, int n, boost::asio::ip::tcp::endpoint target, bool host)
{
    FleetConfig c;
    c.target = target;
    c.clients = n;
    c.senders = std::min(o.senders, n);
    c.threads = o.threads;
    c.logon = host;
    c.password = password;
    c.speaker_hears_self = host;
    return c;
}

// A host with its fleet logged on, the logon and memory columns filled in.
struct HostRun {
    Row row;
    std::unique_ptr<HostProcess> host;
    std::unique_ptr<Fleet> fleet;
};

HostRun start_host(const Options &o, const fs::path &template_dir, const fs::path &work, int n, int channels)
{
    HostRun run;
    Row &row = run.row;
    row.server = "karven-host";
    row.n = n;
    row.channels = channels;
    const fs::path dir = work / ("host-" + std::to_string(n) + "-" + std::to_string(channels));
    fs::remove_all(dir);
    fs::copy(template_dir, dir, fs::copy_options::recursive);
    std::fprintf(stderr, "karven-host, %d clients, %d channels\n", n, channels);
    run.host = std::make_unique<HostProcess>(o.host_binary, dir, channels);
    HostProcess &host = *run.host;
    {
        // A few callers log on and off first: what the host allocates once
        // (the password threads' arenas, caches, the first use of every
        // path) is not counted per client.
        FleetConfig warm = fleet_config(o, std::min(n, 20), host.endpoint(), true);
        warm.senders = 1;
        Fleet warmup(warm);
        warmup.connect_all(120);
        warmup.close_all();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::size_t rss0 = rss_bytes(host.pid());
    const double c0 = host.loop_cpu_seconds();
    run.fleet = std::make_unique<Fleet>(fleet_config(o, n, host.endpoint(), true));
    const double logon_s = run.fleet->connect_all(900);
    const double c1 = host.loop_cpu_seconds();
    row.logons_per_s = n / logon_s;
    row.logon_cpu_ms = (c1 - c0) * 1000 / n;
    // Idle long enough for the host to hand back what the logon burst freed.
    std::this_thread::sleep_for(std::chrono::milliseconds(6000));
    const std::size_t rss1 = rss_bytes(host.pid());
    if (o.idle_seconds > 0) {
        std::fprintf(stderr, "    idle      host pid %d, %zu KiB; waiting %d s\n", static_cast<int>(host.pid()),
                     rss1 / 1024, o.idle_seconds);
        std::this_thread::sleep_for(std::chrono::seconds(o.idle_seconds));
    }
    row.kib_per_client = (static_cast<double>(rss1) - static_cast<double>(rss0)) / 1024.0 / n;
    std::fprintf(stderr,
                 "    logon     %d clients in %.2f s (%.1f/s), %.2f ms of main-loop CPU each; RSS %zu -> %zu KiB\n", n,
                 logon_s, row.logons_per_s, row.logon_cpu_ms, rss0 / 1024, rss1 / 1024);
    return run;
}

Row run_host(const Options &o, const fs::path &template_dir, const fs::path &work, int n, int channels)
{
    HostRun run = start_host(o, template_dir, work, n, channels);
    chat_phase(*run.fleet, o, run.row, [&] { return run.host->cpu_seconds(); });
    run.fleet->close_all();
    return run.row;
}

// The main loop's CPU for one logon and hang-up among N users on line.
struct LogonCost {
    int n = 0;
    double ms = 0;
    std::string failure;
};

double seconds_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// A host with N idle clients logged on; then the probe callers, one after
// another, each logs on (reading his who's-online list to the prompt) and
// hangs up.  What the idle host spends over as long a time is taken off.
LogonCost logon_among(const Options &o, const fs::path &template_dir, const fs::path &work, int n)
{
    LogonCost cost;
    cost.n = n;
    HostRun run = start_host(o, template_dir, work, n, std::max(1024, n + 16));
    HostProcess &host = *run.host;
    const auto idle_start = std::chrono::steady_clock::now();
    const double idle0 = host.loop_cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double idle_per_second = (host.loop_cpu_seconds() - idle0) / seconds_since(idle_start);
    const auto start = std::chrono::steady_clock::now();
    const double c0 = host.loop_cpu_seconds();
    for (int i = 0; i < o.logon_probes; ++i) {
        FleetConfig probe = fleet_config(o, 1, host.endpoint(), true);
        probe.first_account = n + i;
        Fleet caller(probe);
        caller.connect_all(120);
        caller.close_all();
    }
    // The last hang-up is handled after its connection closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double spent = host.loop_cpu_seconds() - c0 - idle_per_second * seconds_since(start);
    cost.ms = std::max(spent, 0.0) * 1000 / o.logon_probes;
    std::fprintf(stderr, "    logon among %d: %.2f ms of main-loop CPU per logon and hang-up (%d callers)\n", n,
                 cost.ms, o.logon_probes);
    run.fleet->close_all();
    return cost;
}

void print_logon_costs(const std::vector<LogonCost> &costs, const Options &o)
{
    if (costs.empty()) return;
    std::printf("\nA logon among N users on line: the main loop's CPU for one logon and its hang-up (%d callers one "
                "after another, the idle host's CPU taken off; notices and the who's-online list as shipped)\n\n",
                o.logon_probes);
    std::printf("| N on line | loop CPU ms per logon + hang-up |\n|---:|---:|\n");
    for (const LogonCost &c : costs) {
        if (!c.failure.empty())
            std::printf("| %d | failed: %s |\n", c.n, c.failure.substr(0, c.failure.find('\n')).c_str());
        else
            std::printf("| %d | %.2f |\n", c.n, c.ms);
    }
    const LogonCost &first = costs.front(), &last = costs.back();
    if (costs.size() > 1 && first.failure.empty() && last.failure.empty() && first.ms > 0)
        std::printf("\nN = %d against N = %d: %.1f times the CPU per logon\n", last.n, first.n, last.ms / first.ms);
}

// The saturated rates of each channel count, in the order they ran.
struct ChannelComparison {
    int n = 0;
    std::vector<int> channels;
    std::vector<std::vector<double>> rates;
};

// One host per channel count, all logged on; then rounds of one short probe
// each, the order turned round every round so that neither count always
// follows the other.  A row's saturated rate and CPU per line are the
// medians of its probes; its rising steps only look for faults.
std::vector<Row> run_channel_test(const Options &o, const fs::path &template_dir, const fs::path &work, int n,
                                  const std::vector<int> &channel_counts, ChannelComparison &comparison)
{
    std::vector<HostRun> runs;
    for (int c : channel_counts) runs.push_back(start_host(o, template_dir, work, n, c));
    comparison.n = n;
    comparison.channels = channel_counts;
    comparison.rates.assign(runs.size(), {});
    std::vector<std::vector<double>> cpu(runs.size());
    for (int round = 0; round < o.channel_rounds; ++round) {
        for (std::size_t k = 0; k < runs.size(); ++k) {
            const std::size_t i = round % 2 == 0 ? k : runs.size() - 1 - k;
            std::fprintf(stderr, "    round %d, %d channels\n", round + 1, runs[i].row.channels);
            HostProcess &host = *runs[i].host;
            const Probe p = probe(*runs[i].fleet, o.step_seconds, runs[i].row, [&] { return host.cpu_seconds(); });
            comparison.rates[i].push_back(p.rate);
            cpu[i].push_back(p.cpu_us_per_line);
        }
    }
    std::vector<Row> rows;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        Row &row = runs[i].row;
        std::fprintf(stderr, "karven-host, %d clients, %d channels: offered rates\n", n, row.channels);
        row.saturated = median(comparison.rates[i]);
        row.cpu_us_per_line = median(cpu[i]);
        offered_steps(*runs[i].fleet, o, row, false);
        runs[i].fleet->close_all();
        rows.push_back(row);
    }
    return rows;
}

void print_comparison(const ChannelComparison &c, const Options &o)
{
    if (c.channels.size() < 2) return;
    std::printf("\nChannel-count comparison: N = %d, %d rounds of one %.1f s closed-loop run per host, the order "
                "turned round each round\n\n",
                c.n, o.channel_rounds, o.step_seconds);
    std::printf("| channels | median saturated lines/s | each run, in order |\n|---:|---:|---|\n");
    for (std::size_t i = 0; i < c.channels.size(); ++i) {
        std::string each;
        for (double r : c.rates[i]) each += (each.empty() ? "" : ", ") + std::to_string(static_cast<long>(r + 0.5));
        std::printf("| %d | %.0f | %s |\n", c.channels[i], median(c.rates[i]), each.c_str());
    }
    const double first = median(c.rates.front()), last = median(c.rates.back());
    if (first > 0)
        std::printf("\n%d against %d channels: %.3f of the rate (%s 10%%)\n", c.channels.back(), c.channels.front(),
                    last / first, std::abs(last / first - 1) <= 0.10 ? "within" : "not within");
}

Row run_bare(const Options &o, int n)
{
    Row row;
    row.server = "bare broadcaster";
    row.n = n;
    std::fprintf(stderr, "bare broadcaster, %d clients\n", n);
    BareBroadcaster bare;
    Fleet fleet(fleet_config(o, n, bare.endpoint(), false));
    const double logon_s = fleet.connect_all(120);
    row.logons_per_s = n / logon_s;
    chat_phase(fleet, o, row, [&] { return bare.cpu_seconds(); });
    fleet.close_all();
    return row;
}

void print_table(const std::vector<Row> &rows)
{
    std::printf("| server | N | channels | logons/s | loop CPU ms/logon | KiB/client | saturated lines/s | "
                "deliveries/s | %% of bare | p50 / p99 ms @ 1/3 | CPU us/line | lost / dup / reordered |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Row &r : rows) {
        if (!r.failure.empty()) {
            std::string why = r.failure.substr(0, r.failure.find('\n'));
            std::printf("| %s | %d | %d | failed: %s |||||||||\n", r.server.c_str(), r.n, r.channels, why.c_str());
            continue;
        }
        double bare = 0;
        for (const Row &b : rows)
            if (b.server != r.server && b.n == r.n && b.server == "bare broadcaster") bare = b.saturated;
        const bool is_bare = r.server == "bare broadcaster";
        const double recipients = is_bare ? r.n - 1 : r.n;
        char pct[16] = "-", kib[16] = "-", chans[16] = "-", logon_cpu[16] = "-";
        if (bare > 0) std::snprintf(pct, sizeof pct, "%.1f%%", 100.0 * r.saturated / bare);
        // Below 0 when the host handed back more than the fleet took.
        if (r.kib_per_client) std::snprintf(kib, sizeof kib, "%.1f", *r.kib_per_client);
        if (r.channels > 0) std::snprintf(chans, sizeof chans, "%d", r.channels);
        if (!is_bare) std::snprintf(logon_cpu, sizeof logon_cpu, "%.2f", r.logon_cpu_ms);
        std::printf("| %s | %d | %s | %.1f | %s | %s | %.0f | %.0f | %s | %.2f / %.2f | %.1f | %llu / %llu / %llu |\n",
                    r.server.c_str(), r.n, chans, r.logons_per_s, logon_cpu, kib, r.saturated, r.saturated * recipients,
                    pct, r.p50_ms, r.p99_ms, r.cpu_us_per_line, static_cast<unsigned long long>(r.lost),
                    static_cast<unsigned long long>(r.duplicated), static_cast<unsigned long long>(r.reordered));
    }
}

void raise_descriptor_limit()
{
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    Options o;
    CLI::App app{"Load generator: the host and a bare broadcaster as chat servers"};
    app.add_option("--clients", o.clients, "client counts, one row each (\"\" for none)")
        ->delimiter(',')
        ->capture_default_str();
    app.add_option("--channel-test", o.channel_test,
                   "N:C1,C2: the same N on hosts with these channel counts (\"\" for none)")
        ->capture_default_str();
    app.add_option("--channels", o.channels, "channels of the host for the --clients rows (0: max(1024, N))");
    app.add_option("--senders", o.senders, "clients that chat")->capture_default_str();
    app.add_option("--threads", o.threads, "generator threads (0: half the cores, at most 8)");
    app.add_option("--step-seconds", o.step_seconds, "length of one offered-rate step")->capture_default_str();
    app.add_option("--latency-rate", o.latency_rate,
                   "chat lines/s of the latency steps, the same for every server (0: a third of each one's saturation)")
        ->check(CLI::NonNegativeNumber);
    app.add_flag("!--no-bare", o.bare, "leave out the bare broadcaster");
    app.add_option("--host", o.host_binary, "karven-host to run (default: beside this program)");
    app.add_option("--keep", o.keep, "put the data folders here and keep them");
    app.add_option("--idle", o.idle_seconds,
                   "seconds the logged-on fleet stays idle before chatting (to look at the host)");
    app.add_option("--channel-rounds", o.channel_rounds,
                   "turns of each host in the channel-count comparison (its median is the row's rate)")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--logon-among", o.logon_among,
                   "users on line for the logon-cost table, one host each (\"\" for none)")
        ->delimiter(',')
        ->capture_default_str();
    app.add_option("--logon-probes", o.logon_probes, "callers who log on and off for each logon-cost row")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--setting", o.settings,
                   "a host.toml line for every host run, such as 'password_memory_mib = 512' (repeatable)");
    CLI11_PARSE(app, argc, argv);

    if (o.threads <= 0) o.threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()) / 2, 1, 8);
    if (o.host_binary.empty()) o.host_binary = (fs::canonical("/proc/self/exe").parent_path() / "karven-host").string();
    raise_descriptor_limit();

    std::vector<std::pair<int, int>> host_runs;  // N, channels
    for (int n : o.clients)
        if (n > 0) host_runs.emplace_back(n, o.channels > 0 ? o.channels : std::max(1024, n));
    int channel_n = 0;
    std::vector<int> channel_counts;
    if (!o.channel_test.empty()) {
        const std::size_t colon = o.channel_test.find(':');
        try {
            if (colon == std::string::npos) throw std::invalid_argument("no colon");
            channel_n = std::stoi(o.channel_test.substr(0, colon));
            std::istringstream list(o.channel_test.substr(colon + 1));
            for (std::string c; std::getline(list, c, ',');) channel_counts.push_back(std::stoi(c));
        } catch (const std::exception &) {
            channel_counts.clear();
        }
        const bool good = channel_n > 0 && !channel_counts.empty() &&
                          std::all_of(channel_counts.begin(), channel_counts.end(), [](int c) { return c > 0; });
        if (!good) {
            std::fprintf(stderr, "karven_load: --channel-test \"%s\" is not N:C1,C2 with counts of 1 or more\n",
                         o.channel_test.c_str());
            return 2;
        }
    }
    int most = channel_n;
    for (auto [n, c] : host_runs) most = std::max(most, n);
    for (int n : o.logon_among) most = std::max(most, n + o.logon_probes);

    const fs::path work =
        o.keep.empty() ? fs::temp_directory_path() / ("karven-load-" + std::to_string(getpid())) : fs::path(o.keep);
    fs::create_directories(work);
    const fs::path template_dir = work / "template";
    int rc = 0;
    try {
        fs::remove_all(template_dir);
        const auto t0 = std::chrono::steady_clock::now();
        // Chat lines come as fast as the fleet sends them: the per-user
        // flood limit is off, everything else is as shipped.
        std::string settings = "lines_per_second = 0";
        for (const std::string &line : o.settings) settings += "\n" + line;
        make_data_folder(template_dir, most, "load", password, settings);
        std::fprintf(stderr, "%d accounts made in %.1f s\n", most,
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        std::vector<Row> rows;
        auto failed_row = [](int n, int c, const std::exception &e) {
            std::fprintf(stderr, "    failed: %s\n", e.what());
            Row failed;
            failed.server = "karven-host";
            failed.n = n;
            failed.channels = c;
            failed.failure = e.what();
            return failed;
        };
        auto add_bare = [&](int n) {
            const bool have_bare = std::any_of(
                rows.begin(), rows.end(), [&](const Row &r) { return r.n == n && r.server == "bare broadcaster"; });
            if (o.bare && !have_bare) rows.push_back(run_bare(o, n));
        };
        for (auto [n, c] : host_runs) {
            try {
                rows.push_back(run_host(o, template_dir, work, n, c));
            } catch (const std::exception &e) {
                rows.push_back(failed_row(n, c, e));
            }
            add_bare(n);
        }
        ChannelComparison comparison;
        if (!channel_counts.empty()) {
            try {
                for (Row &r : run_channel_test(o, template_dir, work, channel_n, channel_counts, comparison))
                    rows.push_back(std::move(r));
            } catch (const std::exception &e) {
                comparison = {};
                for (int c : channel_counts) rows.push_back(failed_row(channel_n, c, e));
            }
            add_bare(channel_n);
        }
        std::vector<LogonCost> logon_costs;
        for (int n : o.logon_among) {
            if (n <= 0) continue;
            try {
                logon_costs.push_back(logon_among(o, template_dir, work, n));
            } catch (const std::exception &e) {
                std::fprintf(stderr, "    failed: %s\n", e.what());
                logon_costs.push_back({n, 0, e.what()});
            }
        }
        std::printf("Machine: %s\n\n", machine().c_str());
        print_table(rows);
        print_comparison(comparison, o);
        print_logon_costs(logon_costs, o);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "karven_load: %s\n", e.what());
        rc = 1;
    }
    if (o.keep.empty()) fs::remove_all(work);
    return rc;
}
