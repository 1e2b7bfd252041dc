// The module's text variables.  Most describe "the other user": the channel
// othusn/othusp/othuap name while a message is formatted, which the lists
// and notices set before each line.  Each result stays valid until the next
// call of the same variable.
#include "core/text_variables.h"

#include <cctype>
#include <cstring>
#include <string>

#include "core/options.h"
#include "core/preferences.h"
#include "core/selection_scopes.h"
#include "core/startup.h"
#include "core/units.h"
#include "module_api/host.h"

namespace {

char *zbt_gc()
{
    static char text[2];
    text[0] = command_prefix;
    return text;
}

char *zbt_gcc()
{
    static char text[2];
    text[0] = chat_prefix;
    return text;
}

// Asked for every line of a who list: written here, as "%2.2X" would
// write it, rather than through the general formatter.
char *zbt_lhex()
{
    static char text[8];
    static constexpr char digits[] = "0123456789ABCDEF";
    unsigned n = channel[othusn];
    char reversed[8];
    std::size_t length = 0;
    do {
        reversed[length++] = digits[n % 16];
        n /= 16;
    } while (n != 0);
    if (length < 2) reversed[length++] = '0';
    for (std::size_t i = 0; i < length; ++i) text[i] = reversed[length - 1 - i];
    text[length] = '\0';
    return text;
}

char *zbt_ldec()
{
    return spr("%u", static_cast<unsigned>(channel[othusn]));
}

char *zbt_ouid()
{
    return othuap->user_id;
}

char *zbt_omod()
{
    return const_cast<char *>(karven::core::module_shown(othusp));
}

char *zbt_osex()
{
    static char text[2];
    char sex = othuap->sex;
    text[0] = sex == 'F' ? 'F' : sex == 'M' ? 'M' : '?';
    return text;
}

char *zbt_oage()
{
    return spr("%d", static_cast<int>(othuap->age));
}

char *zbt_ocls()
{
    return othuap->class_name;
}

char *zbt_omin()
{
    return spr("%u", static_cast<unsigned>(othusp->call_time / 4));
}

char *zbt_omint()
{
    return spr("%u", static_cast<unsigned>(othuap->time_used / 60));
}

// The handle of `userid` from his user_prefs, into `buf` (30 bytes); empty
// when he has no usable record.
char *handle_of(const char *userid, char *buf)
{
    FileScope file(preference_file);
    if (read_user_prefs(userid))
        stzcpy(buf, prefs.handle, 30);
    else
        buf[0] = '\0';
    return buf;
}

char *zbt_ousrhdl()
{
    static char handle[30];
    return spr("%s", handle_of(othuap->user_id, handle));
}

// A word of digits and '-' only is a postal code or house number; an empty
// word counts as one too.
bool has_non_digit(const char *word)
{
    for (const char *p = word; *p != '\0'; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p)) && *p != '-') return true;
    return false;
}

char *zbt_ousrad1()
{
    static char line[30];
    stzcpy(line, othuap->address_line_4, sizeof line);
    char *end = line + std::strlen(line);
    while (end > line && end[-1] == ' ') --end;
    char *last = end;
    while (last > line && last[-1] != ' ') --last;
    char saved = *end;
    *end = '\0';
    bool keep = has_non_digit(last);
    *end = saved;
    if (!keep) *last = '\0';
    return spr("%s", line);
}

char *zbt_ousrad2()
{
    return othuap->address_line_4;
}

char *zbt_ubusy()
{
    static char busy[] = "Busy";
    static char none[1];
    return (othusp->channel_flags & CHF_BUSY) ? busy : none;
}

char *zbt_usysop()
{
    static char sysop[] = "SYSOP";
    static char none[1];
    return (othusp->channel_flags & CHF_SYSOP) ? sysop : none;
}

char *zbt_obaud()
{
    return spr("%u", static_cast<unsigned>(othusp->connection_rate));
}

// Asked for every line of a who list: the escape and colour are put
// together here rather than through the general formatter.
char *zbt_ocolor()
{
    static char none[1];
    static std::string text;
    for (const colour_row &row : colour_rows) {
        if (row.key_name[0] == '\0' || !othkey(row.key_name)) continue;
        text.assign(1, '\x1b').append(row.colour, strnlen(row.colour, PRFSIZ - 2));
        return text.data();
    }
    return none;
}

char *zbt_oscol()
{
    return spr("%c%s", 27, othuap->sex == 'M' ? colour_male : colour_not_male);
}

char *zbt_usrhdl()
{
    static char handle[30];
    return spr("%s", handle_of(usaptr->user_id, handle));
}

}  // namespace

void register_text_variables()
{
    register_textvar("ZBT_GC", zbt_gc);
    register_textvar("ZBT_GCC", zbt_gcc);
    register_textvar("ZBTLHEX", zbt_lhex);
    register_textvar("ZBTLDEC", zbt_ldec);
    register_textvar("ZBTOUID", zbt_ouid);
    register_textvar("ZBTOMOD", zbt_omod);
    register_textvar("ZBTOSEX", zbt_osex);
    register_textvar("ZBTOAGE", zbt_oage);
    register_textvar("ZBTOCLS", zbt_ocls);
    register_textvar("ZBTOMIN", zbt_omin);
    register_textvar("ZBTOMINT", zbt_omint);
    register_textvar("ZBTOUSRHDL", zbt_ousrhdl);
    register_textvar("ZBTOUSRAD1", zbt_ousrad1);
    register_textvar("ZBTOUSRAD2", zbt_ousrad2);
    register_textvar("ZBTUBUSY", zbt_ubusy);
    register_textvar("ZBTUSYSOP", zbt_usysop);
    register_textvar("ZBTOBAUD", zbt_obaud);
    register_textvar("ZBTOCOLOR", zbt_ocolor);
    register_textvar("ZBTOSCOL", zbt_oscol);
    register_textvar("ZBTUSRHDL", zbt_usrhdl);
}
