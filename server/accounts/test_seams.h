// The accounts as tests drive them: the cost of new password hashes, and
// whether a password change is still on its way.  The in-process test host
// and the host tests call these; the server itself never does.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace karven::host {

struct PasswordLimits {
    unsigned long long ops;  // Argon2id passes
    std::size_t memory;      // bytes
};
PasswordLimits interactive_password_limits();            // what production hashes with
PasswordLimits minimal_password_limits();                // test users
void set_password_limits(const PasswordLimits &limits);  // main loop, pool idle

// A change of the account's password is queued or being hashed.
bool password_change_pending(const std::string &id);

// Stuck check processes: while on, a check process is stopped (SIGSTOP) as
// it is handed a check, so it never answers, as one hung in a lock would;
// and the deadline a check process has for its answer (check_deadline
// unless a test sets another).
void stall_check_processes(bool on);
void set_password_check_deadline(std::chrono::milliseconds deadline);

}  // namespace karven::host
