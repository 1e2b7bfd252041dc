// The parsed input line: input/inplen as typed, margc/margv/margn after
// parsin.  parsin writes a NUL after each word and remembers which byte it
// overwrote, so rstrin gives back the line exactly as typed (tabs included).
//
// More than MAXWRD words: the last word keeps the rest of the line, blanks
// and all, so nothing typed is lost.
#include <cstring>
#include <string>

#include "module_api/services.h"
#include "server/text/text_state.h"

extern "C" {
char input[INPSIZ];
int inplen;
int margc;
char *margv[MAXWRD];
char *margn[MAXWRD];
}

namespace {

using Cut = karven::host::TextState::Cut;

karven::host::TextState::Cuts &cuts()
{
    return karven::host::text_state().cuts;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

int line_length()
{
    const int bound = inplen > 0 && inplen < INPSIZ ? inplen : INPSIZ - 1;
    return static_cast<int>(strnlen(input, static_cast<std::size_t>(bound)));
}

}  // namespace

extern "C" {

void rstrin(void)
{
    // Within the current line only: a module that replaced the line since
    // (a macro, "/r ") and set inplen to its length keeps its text.  A NUL
    // parsin wrote gets its byte back; one a handler wrote (cutting a ':')
    // becomes a blank, so the line is whole again either way.
    const int len = inplen > 0 && inplen < INPSIZ ? inplen : 0;
    for (int i = 0; i < cuts().count; ++i) {
        const Cut &c = cuts().at[i];
        if (c.pos < len && input[c.pos] == '\0') input[c.pos] = c.was;
    }
    cuts().count = 0;
    for (int i = 0; i < len; ++i)
        if (input[i] == '\0') input[i] = ' ';
}

void parsin(void)
{
    rstrin();
    input[INPSIZ - 1] = '\0';
    const int len = line_length();
    inplen = len;
    margc = 0;
    int i = 0;
    while (i < len) {
        while (i < len && is_blank(input[i])) ++i;
        if (i >= len) break;
        margv[margc] = input + i;
        if (margc == MAXWRD - 1) {
            int end = len;
            while (end > i && is_blank(input[end - 1])) --end;
            i = end;
        } else {
            while (i < len && !is_blank(input[i])) ++i;
        }
        margn[margc] = input + i;
        ++margc;
        if (i < len) {
            cuts().at[cuts().count++] = Cut{i, input[i]};
            input[i] = '\0';
            ++i;
        }
    }
    for (int w = margc; w < MAXWRD; ++w) margv[w] = margn[w] = input + len;
}

char *skpwrd(char *s)
{
    static char empty[1];
    if (!s) return empty;
    while (is_blank(*s)) ++s;
    while (*s && !is_blank(*s)) ++s;
    return s;
}

char *lastwd(char *s)
{
    static char empty[1];
    if (!s) return empty;
    char *end = s + std::strlen(s);
    char *p = end;
    while (p > s && is_blank(p[-1])) --p;
    if (p == s) return end;
    while (p > s && !is_blank(p[-1])) --p;
    return p;
}

int itemcntd(const char *s, const char *delims)
{
    if (!s || !*s) return 0;
    if (!delims) return 1;
    int n = 1;
    for (; *s; ++s)
        if (std::strchr(delims, *s)) ++n;
    return n;
}

char *itemidxd(const char *s, int idx, const char *delims)
{
    static std::string slots[4];
    static unsigned next = 0;
    std::string &out = slots[next];
    next = (next + 1) % 4;
    out.clear();
    if (s && idx >= 0) {
        const char *start = s;
        for (int item = 0; item < idx && start; ++item) {
            const char *d = delims ? std::strpbrk(start, delims) : nullptr;
            start = d ? d + 1 : nullptr;
        }
        if (start) {
            const std::size_t n = delims ? std::strcspn(start, delims) : std::strlen(start);
            out.assign(start, n);
        }
    }
    return out.data();
}

}  // extern "C"
