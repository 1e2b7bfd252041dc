/*
 * Prepares, starts, measures and stops the server process that the load run drives. A data folder
 * is first filled with accounts and settings; a host is then started on such a folder, and its log
 * is polled until it names the telnet port. CPU and memory figures are read from /proc by pid, so
 * the server needs no measuring code of its own. They are running totals or snapshots: callers
 * take two readings and subtract. Destroying the process object stops the server and reaps it.
 */
#include "bench/load/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench/load/fleet.h"
#include "server/accounts/account_service.h"
#include "server/common/common.h"
#include "server/common/settings.h"

namespace karven::load {

namespace fs = std::filesystem;

// Works for a process or a single thread, since both stat files have the same layout. An
// unreadable file gives 0, as no closing parenthesis is found.
double cpu_seconds_of(const std::string &stat_path)
{
    std::ifstream in(stat_path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold blanks: fields count from its end.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    // Counting starts at 3 because the pid and the name are fields 1 and 2. Fields 14 and 15 are
    // user and system time in clock ticks: 250 + 50 ticks at 100 per second give 3.0 s.
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stoull(f);
        if (i == 15) stime = std::stoull(f);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Counts anonymous memory only, so mapped program and library pages stay out of it. The kernel
// gives the figure in kB: 2048 becomes 2097152 bytes. 0 means the line was not found.
std::size_t rss_bytes(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("RssAnon:", 0) == 0) return std::stoull(line.substr(8)) * 1024;
    return 0;
}

namespace {

// The page length that means "no screen pause".
constexpr std::uint8_t no_screen_pause = 2;

// Each "name = value" line of `settings` replaces that setting's line.
void set_settings(const fs::path &file, const std::string &settings)
{
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::istringstream lines(settings);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string name = line.substr(0, eq);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        // The newline before the name is captured and put back as $1, so the preceding line stays
        // separate. A setting not yet present goes to the top, where no TOML table header can
        // claim it.
        const std::regex old("(^|\\n)" + name + " *=[^\\n]*");
        if (std::regex_search(text, old))
            text = std::regex_replace(text, old, "$1" + line, std::regex_constants::format_first_only);
        else
            text = line + "\n" + text;
    }
    std::ofstream(file, std::ios::trunc) << text;
}

}  // namespace

void make_data_folder(const fs::path &dir, int count, const std::string &prefix, const std::string &password,
                      const std::string &settings)
{
    using namespace karven::host;
    initialise_data_folder(dir, password);
    // Must come before load_settings, which supplies the key and user class the accounts are
    // opened with.
    set_settings(dir / "host.toml", settings);
    set_data_dir(dir);
    const HostSettings hs = load_settings();
    accounts_open(hs.master_key, hs.new_user_class);
    // Sized up front so that the threads write to separate elements without a lock; the atomic
    // counter hands each index to one thread.
    std::vector<std::string> hashes(static_cast<std::size_t>(count));
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < cores; ++t)
        threads.emplace_back([&] {
            for (int i; (i = next++) < count;) hashes[static_cast<std::size_t>(i)] = hash_password(password);
        });
    for (auto &t : threads) t.join();
    // One transaction: a commit per account would take longer than the hashing.
    sqlite3_exec(host_db(), "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < count; ++i) {
        NewAccount a;
        a.id = client_id(prefix, i);
        a.password = password;
        a.password_hash = hashes[static_cast<std::size_t>(i)];
        add_account(a);
        // Chat clients read a stream: no screen pause holding it.
        account_rec rec{};
        // The page length is changed on the stored record, so the account has to be added before
        // it can be loaded.
        if (load_account(a.id, rec)) {
            rec.page_length = no_screen_pause;
            store_account(rec);
        }
    }
    sqlite3_exec(host_db(), "COMMIT", nullptr, nullptr, nullptr);
    accounts_close();
}

// Returns only once the server has logged its telnet port, so endpoint() can be used at once.
HostProcess::HostProcess(const fs::path &binary, const fs::path &dir, int channels)
{
    const fs::path log = dir / "host.log";
    const std::string bin = binary.string(), data = dir.string(), chans = std::to_string(channels);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        // Port 0 lets the kernel pick free ports, so several hosts can run side by side; the log
        // then tells which port was chosen.
        execl(bin.c_str(), bin.c_str(), "run", "--data", data.c_str(), "--telnet", "127.0.0.1:0", "--web",
              "127.0.0.1:0", "--ssh", "127.0.0.1:0", "--channels", chans.c_str(), static_cast<char *>(nullptr));
        // Reached only if execl failed. _exit leaves the parent's copied stdio buffers and exit
        // handlers alone.
        _exit(127);
    }
    const std::regex listening("telnet: listening on 127\\.0\\.0\\.1:([0-9]+)");
    // 3000 tries 10 ms apart make the 30 s limit.
    for (int i = 0; i < 3000; ++i) {
        std::ifstream in(log);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::smatch m;
        if (std::regex_search(text, m, listening)) {
            endpoint_ = boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"),
                                                       static_cast<unsigned short>(std::stoi(m[1])));
            return;
        }
        int st = 0;
        // WNOHANG returns 0 while the child runs, so a match means it has already exited and
        // waiting on would be pointless.
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("karven-host stopped at start: " + text);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("karven-host did not report its telnet port within 30 s");
}

HostProcess::~HostProcess()
{
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int st = 0;
    // Allows about 10 s for an orderly stop before SIGKILL; the blocking waitpid after that leaves
    // no zombie.
    for (int i = 0; i < 1000; ++i) {
        if (waitpid(pid_, &st, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &st, 0);
}

double HostProcess::cpu_seconds() const
{
    return cpu_seconds_of("/proc/" + std::to_string(pid_) + "/stat");
}

double HostProcess::loop_cpu_seconds() const
{
    // The main thread's id equals the pid, so this entry leaves out the CPU of the other threads.
    return cpu_seconds_of("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/stat");
}

}  // namespace karven::load
