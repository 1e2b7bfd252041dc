/*
 * Keeps the data folder, the host clock and the failed-write count in one process-wide object,
 * beside two text helpers that touch no state. Getters and setters reach that object through
 * common_state(). clock_local builds on clock_now, so a fixed clock governs both.
 */
#include "server/common/common.h"
#include "server/common/test_clock.h"

#include <cctype>
#include <optional>

#include "server/common/common_state.h"

namespace karven::host {

CommonState common_state_object;

void CommonState::reset()
{
    data_dir = "data";
    fixed_clock.reset();
    failed_writes = 0;
    {
        std::lock_guard lock(posted.mutex);
        posted.work.clear();
        posted.poster = nullptr;
    }
    posted.wake_pending = false;
    records = {};
}

const std::filesystem::path &data_dir()
{
    return common_state().data_dir;
}
void set_data_dir(const std::filesystem::path &dir)
{
    common_state().data_dir = dir;
}

bool is_language_code(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && s[i] >= 'a' && s[i] <= 'z') ++i;
    if (i < 2 || i > 3) return false;
    if (i == s.size()) return true;
    // i is below s.size() here, so the subtraction cannot wrap: "pt-BR" gives 5 - 2 - 1 = 2, while
    // "en-" gives 0 and is refused.
    const std::size_t region = s.size() - i - 1;
    if (s[i] != '-' || region < 2 || region > 8) return false;
    for (std::size_t k = i + 1; k < s.size(); ++k)
        if (!std::isalnum(static_cast<unsigned char>(s[k]))) return false;
    return true;
}

std::time_t clock_now()
{
    return common_state().fixed_clock ? *common_state().fixed_clock : std::time(nullptr);
}

std::tm clock_local()
{
    std::time_t t = clock_now();
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

void clock_set(std::time_t t)
{
    common_state().fixed_clock = t;
}
void clock_advance(long seconds)
{
    // A running clock is first fixed at the present real time, so it stands still after this call
    // until clock_release.
    if (!common_state().fixed_clock) common_state().fixed_clock = std::time(nullptr);
    *common_state().fixed_clock += seconds;
}
void clock_release()
{
    common_state().fixed_clock.reset();
}

void note_failed_write()
{
    ++common_state().failed_writes;
}
unsigned long failed_writes()
{
    return common_state().failed_writes;
}

std::string log_text(std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Where char is signed, byte 0xe4 would be negative; as unsigned it is 228, so it is
        // escaped as \xe4 and both hex indexes stay within 0 to 15.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7f || c == '\\') {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace karven::host
