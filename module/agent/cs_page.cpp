// "sau:page": a graphical user pages another user on line, as P does at the
// terminal; the reply's text is what P would have said to him.
#include <cstring>

#include "agent/cs_common.h"
#include "agent/cs_handlers.h"
#include "core/karven.h"
#include "user/user_commands.h"

namespace {

// The page lands in the other user's terminal: a control character from the
// client (an escape sequence, a C1 control in UTF-8) would act there as a
// command instead of showing as text, so each becomes a blank.
void blank_controls(char *text)
{
    auto *p = reinterpret_cast<unsigned char *>(text);
    for (; *p != '\0'; ++p) {
        if (*p < 0x20 || *p == 0x7F) {
            *p = ' ';
        } else if (*p == 0xC2 && p[1] >= 0x80 && p[1] <= 0x9F) {
            p[0] = ' ';
            p[1] = ' ';
            ++p;
        }
    }
}

}  // namespace

int cs_page(const char *id, const char *payload, unsigned length)
{
    char text[INPSIZ];
    karven::agent::payload_text(payload, length, 0, text, sizeof text);
    blank_controls(text);
    const bool delivered = page_by_id(id, text);
    return r2wprf(delivered ? 1 : 0);
}
