// The message-file reader on any text: it accepts the file or refuses it
// with a StartupError (file, line, fault); nothing else may escape.  The
// same bytes as one message text go through the text parser alone.
#include <string_view>
#include <vector>

#include "server/common/common.h"
#include "server/messages/message_file.h"

namespace mcv = karven::host::mcv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
    try {
        mcv::parse_file("FUZZ.MCV", text);
    } catch (const karven::host::StartupError &) {
    }
    std::vector<mcv::Segment> segments;
    mcv::parse_text(mcv::normalise_line_ends(text), segments);
    return 0;
}
