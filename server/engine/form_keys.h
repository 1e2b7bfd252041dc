// The keys a full-screen form reacts to, decoded from the bytes a terminal
// sends in raw-key mode, without a socket or a form.  Escape sequences may
// come split across reads: a partial one waits here for its rest, and the
// keys decoded do not depend on where the reads were cut.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace karven::host::forms {

enum class FormKeyKind {
    enter,           // CR, LF, CR LF or CR NUL
    next_field,      // Tab
    previous_field,  // back-tab (CSI Z)
    row_down,        // cursor down
    row_up,          // cursor up
    cycle_forward,   // cursor right
    cycle_back,      // cursor left
    typed,           // any other byte, control characters included
};

struct FormKey {
    FormKeyKind kind = FormKeyKind::typed;
    unsigned char byte = 0;  // the byte, for typed
    bool operator==(const FormKey &) const = default;
};

class FormKeyDecoder {
public:
    // The longest escape sequence waited for: one that has no final byte
    // within this many bytes is dropped, and what follows is read as keys.
    static constexpr std::size_t longest_escape = 16;

    void feed(std::string_view bytes) { pending_.append(bytes); }
    // The next whole key; false when nothing is left but the start of an
    // escape sequence whose rest has not come yet (or nothing at all).
    bool next(FormKey &key);
    std::size_t pending() const { return pending_.size(); }

private:
    std::string pending_;
    bool after_cr_ = false;  // the last key was a CR: an LF or NUL after it is its own
};

}  // namespace karven::host::forms
