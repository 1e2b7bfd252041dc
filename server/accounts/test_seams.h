// The accounts as tests drive them: the cost of new password hashes, and
// whether a password change is still on its way.  The in-process test host
// and the host tests call these; the server itself never does.
#pragma once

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

}  // namespace karven::host
