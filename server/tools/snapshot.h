// `karven-host snapshot`: stores the statistics snapshot records "old", "ol2"
// and "ol3" of KARVEN2.DAT from the host's current sv2/sv3 blocks.
#pragma once

#include "server/common/export.h"

namespace karven::host {
// Runs on a stopped host's data folder (data_dir()); throws StartupError.
KARVEN_HOST_EXPORT void write_snapshot();
}  // namespace karven::host
