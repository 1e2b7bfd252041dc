// Must compile with the module's flags: the module API is all a module needs.
#include "host/services.h"

int probe_api()
{
    return usrnum;
}
