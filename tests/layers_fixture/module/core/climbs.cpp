// A module file that reaches the host through a path that only looks like
// one of its own folders: the layer check must refuse it.
#include "core/../server/common/common.h"
#include "core/../../outside.h"
