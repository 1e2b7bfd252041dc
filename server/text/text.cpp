// Text comparison, copying and the host's packed dates and times.  Every
// routine takes NULL where a text is expected and treats it as "".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "module_api/services.h"
#include "server/common/common.h"
#include "server/text/text.h"
#include "server/text/text_state.h"

namespace {

const char *safe(const char *s)
{
    return s ? s : "";
}

// The C locale's tolower (the host never sets another), without the call
// per byte: user ids are compared this way for every member of a channel
// on every chat line.
inline int lower(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u;
}

// Results of ncdate, nctime and l2as live in small rings, so that one
// printf call may use several of them ("%s %s", ncdate(a), ncdate(b)).
template <std::size_t Size>
char *ring_slot()
{
    static char slots[8][Size];
    static unsigned next = 0;
    char *slot = slots[next];
    next = (next + 1) % 8;
    return slot;
}

}  // namespace

namespace karven::host {

namespace {
TextState g_state;
}  // namespace

TextState &text_state()
{
    return g_state;
}

int pack_date(int year, int month, int day)
{
    return ((year - 1980) & 0x7F) << 9 | (month & 0x0F) << 5 | (day & 0x1F);
}

int pack_time(int hour, int minute, int second)
{
    return (hour & 0x1F) << 11 | (minute & 0x3F) << 5 | ((second / 2) & 0x1F);
}

std::string lower_ascii(std::string s)
{
    for (char &c : s) c = static_cast<char>(lower(c));
    return s;
}

void vformat_text_into(std::string &out, const char *fmt, va_list args)
{
    va_list again;
    va_copy(again, args);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, fmt, args);
    if (n <= 0) {
        out.clear();
    } else if (static_cast<std::size_t>(n) < sizeof small) {
        out.assign(small, static_cast<std::size_t>(n));
    } else {
        out.resize(static_cast<std::size_t>(n));
        // The string's terminating byte is the room for vsnprintf's.
        std::vsnprintf(out.data(), out.size() + 1, fmt, again);
    }
    va_end(again);
}

std::string vformat_text(const char *fmt, va_list args)
{
    std::string out;
    vformat_text_into(out, fmt, args);
    return out;
}

}  // namespace karven::host

extern "C" {

int sameas(const char *a, const char *b)
{
    a = safe(a);
    b = safe(b);
    while (*a && lower(*a) == lower(*b)) {
        ++a;
        ++b;
    }
    return *a == '\0' && *b == '\0';
}

int sameto(const char *prefix, const char *s)
{
    prefix = safe(prefix);
    s = safe(s);
    while (*prefix) {
        if (lower(*prefix) != lower(*s)) return 0;
        ++prefix;
        ++s;
    }
    return 1;
}

int samend(const char *s, const char *end)
{
    s = safe(s);
    end = safe(end);
    const std::size_t ls = std::strlen(s), le = std::strlen(end);
    return le <= ls && sameas(s + (ls - le), end);
}

int samein(const char *sub, const char *s)
{
    sub = safe(sub);
    s = safe(s);
    const std::size_t n = std::strlen(sub);
    for (;; ++s) {
        std::size_t i = 0;
        while (i < n && s[i] && lower(s[i]) == lower(sub[i])) ++i;
        if (i == n) return 1;
        if (!*s) return 0;
    }
}

// Iterative wildcard match: on a mismatch after a '*', the star takes one
// more character and the match resumes; no recursion, no exponential cases.
int samepatu(const char *s, const char *pattern, int ignore_case)
{
    s = safe(s);
    const char *p = safe(pattern);
    const char *star = nullptr, *resume = nullptr;
    auto eq = [ignore_case](char a, char b) { return ignore_case ? lower(a) == lower(b) : a == b; };
    while (*s) {
        if (*p == '*') {
            star = ++p;
            resume = s;
        } else if (*p && (*p == '?' || eq(*p, *s))) {
            ++p;
            ++s;
        } else if (star) {
            p = star;
            s = ++resume;
        } else {
            return 0;
        }
    }
    while (*p == '*') ++p;
    return *p == '\0';
}

void stzcpy(char *dst, const char *src, int size)
{
    if (!dst || size <= 0) return;
    src = safe(src);
    const std::size_t n = strnlen(src, static_cast<std::size_t>(size) - 1);
    std::memmove(dst, src, n);
    dst[n] = '\0';
}

void c2bcpy(char *dst, const char *src, int size)
{
    if (!dst || size <= 0) return;
    src = safe(src);
    const std::size_t n = strnlen(src, static_cast<std::size_t>(size));
    std::memmove(dst, src, n);
    std::memset(dst + n, 0, static_cast<std::size_t>(size) - n);
}

void b2ccpy(char *dst, const char *src, int size)
{
    stzcpy(dst, src, size);
}

char *l2as(long value)
{
    char *out = ring_slot<24>();
    std::snprintf(out, 24, "%ld", value);
    return out;
}

char *ncdate(int date)
{
    char *out = ring_slot<12>();
    std::snprintf(out, 12, "%02d/%02d/%02d", (date >> 5) & 0x0F, date & 0x1F, (1980 + ((date >> 9) & 0x7F)) % 100);
    return out;
}

char *nctime(int time)
{
    char *out = ring_slot<12>();
    std::snprintf(out, 12, "%02d:%02d:%02d", (time >> 11) & 0x1F, (time >> 5) & 0x3F, (time & 0x1F) * 2);
    return out;
}

int today(void)
{
    const std::tm t = karven::host::clock_local();
    return karven::host::pack_date(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

int now(void)
{
    const std::tm t = karven::host::clock_local();
    return karven::host::pack_time(t.tm_hour, t.tm_min, t.tm_sec);
}

long cofdat(int date)
{
    namespace chr = std::chrono;
    // A corrupt month (0 or above 12) counts as January or December, so
    // a damaged record gives a plausible age instead of garbage.
    const unsigned month = std::clamp((static_cast<unsigned>(date) >> 5) & 0x0F, 1u, 12u);
    const chr::year year{1980 + ((date >> 9) & 0x7F)};
    // Counted from the 1st, so a day past the end of the month (a damaged
    // record) simply carries on into the next.
    const chr::sys_days first = year / chr::month{month} / 1;
    const chr::sys_days day = first + chr::days{(date & 0x1F) - 1};
    return static_cast<long>((day - chr::sys_days{chr::year{1980} / chr::January / 1}).count());
}

int daytoday(void)
{
    return karven::host::clock_local().tm_wday;
}

}  // extern "C"
