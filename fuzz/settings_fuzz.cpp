// The host.toml reader on any text: settings within their ranges, or a
// StartupError naming file and line; nothing else may escape.
#include <string>

#include "server/common/common.h"
#include "server/common/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        karven::host::HostSettings s =
            karven::host::parse_settings(std::string(reinterpret_cast<const char *>(data), size));
        if (s.channels < 1 || s.channels > karven::host::max_channels || s.languages.empty()) std::abort();
    } catch (const karven::host::StartupError &) {
    }
    return 0;
}
