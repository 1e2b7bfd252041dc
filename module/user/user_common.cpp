// The helpers of user_common.h that need more than a line.
#include "user/user_common.h"

#include "core/messages.h"
#include "core/options.h"

namespace {

// The refused module (options 138 to 140) the current user is in, while
// option 137 asks for the refusal; nullptr otherwise.
const char *refused_module()
{
    if (!refuse_in_modules) return nullptr;
    const char *name = karven::user::module_name_of(usrptr);
    for (const char *refused : refused_modules)
        if (refused && *refused && sameas(name, refused)) return name;
    return nullptr;
}

}  // namespace

bool karven::user::refused_here(bool top_level_rule)
{
    if (top_level_rule && top_level_only && usrptr->module_number != 0) {
        prfmsg(msg::top_level_only);
        outprf(usrnum);
        return true;
    }
    if (const char *name = refused_module()) {
        prfmsg(msg::refused_in_module, name);
        outprf(usrnum);
        return true;
    }
    return false;
}
