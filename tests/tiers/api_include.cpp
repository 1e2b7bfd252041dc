// Must compile with the module's flags: the module API is all a module needs.
#include "module_api/services.h"

int probe_api()
{
    return usrnum;
}
