// Must not compile with the module's flags: the server is out of a module's reach.
#include "server/common/common.h"
