// The one worker pool for the password work: Argon2id checks (logon) and
// hashes (sign-up, password changes).  Each takes about 0.1 s of CPU and
// 64 MiB while it runs, so nothing of it may run on the main loop, and the
// number running at once is what bounds the host's memory:
//
//   running at once = password_pool_size(cores, memory)
//   memory          = password_memory_mib, or with "auto" a quarter of the
//                     machine's memory (password_memory_auto_mib)
//
// (host.toml, docs/configuration.md).  The pool's threads are that many; a
// thread makes its checks in a process of its own (check_process.h), where
// they scale with the cores as threads of one process do not.  Work
// beyond them waits in a queue kept on the main loop, checks before changes,
// so a logon is not stuck behind a burst of password changes.  The queue of
// changes is bounded (password_queue): a change beyond it is refused at once
// and the caller says so.
//
// Everything here is main-loop only, except that `work` runs on a pool
// thread.  Results come back through karven::host::post.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace karven::host {

enum class PasswordWork {
    check,  // a logon's password check: ahead of every queued change
    hash,   // a sign-up or a password change
};

// How many runs may go at once: one per core, no more than `memory_mib` holds
// at 64 MiB each, and at least one (a host with less memory still logs on,
// one caller at a time).
// `hash_mib` is what one run takes (password_hash_mib).
int password_pool_size(int cores, long long memory_mib, int hash_mib = 64);

// The memory "auto" gives the pool out of `machine_mib`: a quarter, so the
// checks of a logon burst leave the rest to the host, SQLite and whatever
// else the machine runs.
long long password_memory_auto_mib(long long machine_mib);

// The smallest memory limit, in MiB, of the control group `self_cgroup`
// names (the text of /proc/self/cgroup, v2 or v1) and of the groups above
// it, read under `root` (/sys/fs/cgroup): a service's MemoryMax= sits on its
// own group, a container's on the root it sees.  0 when none is set.
long long cgroup_memory_limit_mib(const std::string &self_cgroup, const std::string &root);

// What the pool is sized to: the cores this process may run on, and the
// smaller of the physical memory and the control group's limit.
struct PasswordMachine {
    int cores = 1;
    long long memory_mib = 0;
};
PasswordMachine password_machine();

// Sizes the pool from the settings (engine start): `memory_mib` is
// password_memory_mib, password_memory_auto for "auto".  A pool already
// running keeps its threads until password_pool_stop.
// `hash_mib` is password_hash_mib.
void password_pool_configure(int memory_mib, int queue_limit, int hash_mib = 64);

// Queues `work` for a pool thread; `done` runs on the main loop after it,
// always (also when work threw: work leaves what done needs to know).  false,
// and neither runs, when a hash is asked for while the queue of hashes is
// full.  Checks are never refused: each connection has at most one in flight.
bool password_pool_submit(PasswordWork kind, std::function<void()> work, std::function<void()> done);

enum class PasswordCheck {
    matched,
    mismatched,
    // The check process gave no answer by its deadline (and was killed):
    // nothing is known about the password, and the caller may try again.
    unanswered,
};

// Checks `password` against `hash` (an Argon2id string) on the pool, in the
// pool thread's check process (check_process.h) when it has one; `done`
// runs on the main loop with the answer.  Like every check it goes ahead of
// the queued changes and is never refused.  The pool wipes the password.
void password_pool_check(std::string hash, std::string password, std::function<void(PasswordCheck)> done);

// Nothing queued, running, or finished with its done still to run.
bool password_pool_idle();

// How many may run at once, and the queue limit, as configured.
int password_pool_running_limit();
std::size_t password_pool_queue_limit();

// Blocks until the pool is idle: every job submitted, also by the done of
// another, has run and its done has run, on the calling thread (the main
// loop).  The test host settles with it; shutdown uses it so that no change
// made before is lost.  Nothing else on the main loop may wait.
void password_pool_wait_idle();

// Joins the pool's threads once it is idle (server shutdown).
void password_pool_stop();

}  // namespace karven::host
