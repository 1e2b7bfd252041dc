#include "server/engine/form_keys.h"

namespace karven::host::forms {

namespace {

constexpr unsigned char esc = 0x1b;

bool final_byte(char c)
{
    return c >= 0x40 && c <= 0x7e;
}

struct SequenceKey {
    char final;
    FormKeyKind kind;
};
constexpr SequenceKey sequence_keys[] = {
    {'A', FormKeyKind::row_up},        {'Z', FormKeyKind::previous_field}, {'B', FormKeyKind::row_down},
    {'C', FormKeyKind::cycle_forward}, {'D', FormKeyKind::cycle_back},
};

}  // namespace

bool FormKeyDecoder::next(FormKey &key)
{
    while (!pending_.empty()) {
        const unsigned char c = static_cast<unsigned char>(pending_[0]);
        if (c != esc) {
            pending_.erase(0, 1);
            if (after_cr_ && (c == '\n' || c == '\0')) {
                after_cr_ = false;
                continue;
            }
            after_cr_ = c == '\r';
            if (c == '\r' || c == '\n')
                key = {FormKeyKind::enter, 0};
            else if (c == '\t')
                key = {FormKeyKind::next_field, 0};
            else
                key = {FormKeyKind::typed, c};
            return true;
        }
        after_cr_ = false;
        if (pending_.size() < 2) return false;
        if (pending_[1] != '[' && pending_[1] != 'O') {
            pending_.erase(0, 1);  // a lone ESC
            continue;
        }
        std::size_t i = 2;
        while (i < pending_.size() && i < longest_escape && !final_byte(pending_[i])) ++i;
        if (i == longest_escape) {
            // Cutting at the limit, not at what happens to be buffered,
            // keeps the outcome the same however the reads were cut.
            pending_.erase(0, longest_escape);
            continue;
        }
        if (i == pending_.size()) return false;
        const char final = pending_[i];
        pending_.erase(0, i + 1);
        for (const auto &[byte, kind] : sequence_keys) {
            if (byte == final) {
                key = {kind, 0};
                return true;
            }
        }
        // Any other final: a key the forms have no use for.
    }
    return false;
}

}  // namespace karven::host::forms
