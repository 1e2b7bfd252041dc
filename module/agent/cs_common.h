// What the handlers share: reading a client's payload (the bytes as
// delivered, never past their length) and the text replies.
#pragma once

#include <cstddef>
#include <cstring>

#include "module_api/host.h"

namespace karven::agent {

// Copies the text of the payload from byte `at` into out (`size` bytes),
// stopping at the payload's end, a NUL or size - 1 characters; always
// NUL-terminated.
inline void payload_text(const void *payload, unsigned length, size_t at, char *out, size_t size)
{
    size_t n = 0;
    if (payload != nullptr && at < length) {
        const char *from = static_cast<const char *>(payload) + at;
        const size_t room = length - at;
        while (n + 1 < size && n < room && from[n] != '\0') ++n;
        std::memcpy(out, from, n);
    }
    out[n] = '\0';
}

inline constexpr char error_text[] = "Error";
// The reply to a request about a user id no account has.
inline constexpr char user_not_found[] = "User not found";

// A write request's answer: the status and `text` in the reply buffer.
inline int write_text(int status, const char *text)
{
    stzcpy(rsptmp, text, RSPSIZ);
    return rsp2write(status, CS_TEXT_LENGTH, rsptmp, nullptr);
}

}  // namespace karven::agent
