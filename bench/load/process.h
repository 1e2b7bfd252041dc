// The host under test as a process: a data folder with the fleet's accounts,
// `karven-host run` on 127.0.0.1 port 0, and what /proc says of its CPU time
// and memory.
#pragma once

#include <sys/types.h>

#include <boost/asio/ip/tcp.hpp>

#include <filesystem>
#include <string>

namespace karven::load {

// utime + stime of a /proc/.../stat file, in seconds (0 when unreadable).
double cpu_seconds_of(const std::string &stat_path);
// The resident memory of a process that is its own (RssAnon: heap, stacks,
// anonymous maps; not the pages of its program and libraries, which grow as
// code runs for the first time and are shared), in bytes; 0 when unreadable.
std::size_t rss_bytes(pid_t pid);

// A new data folder at dir holding `count` accounts (prefix + index, all
// with `password`), the passwords hashed on every core; `settings` is
// appended to its host.toml.
void make_data_folder(const std::filesystem::path &dir, int count, const std::string &prefix,
                      const std::string &password, const std::string &settings);

class HostProcess {
public:
    // Starts `binary run --data dir --telnet 127.0.0.1:0 --web 127.0.0.1:0
    // --channels channels`, its output in dir/host.log, and waits for its
    // telnet port.  Throws when it does not come up.
    HostProcess(const std::filesystem::path &binary, const std::filesystem::path &dir, int channels);
    ~HostProcess();  // SIGTERM, then waits
    HostProcess(const HostProcess &) = delete;
    HostProcess &operator=(const HostProcess &) = delete;

    pid_t pid() const { return pid_; }
    boost::asio::ip::tcp::endpoint endpoint() const { return endpoint_; }
    double cpu_seconds() const;
    // CPU seconds of its main thread alone (the loop; the password checks
    // run on other threads).
    double loop_cpu_seconds() const;

private:
    pid_t pid_ = -1;
    boost::asio::ip::tcp::endpoint endpoint_;
};

}  // namespace karven::load
