// The form key decoder on any bytes, cut into reads anywhere: the keys are
// the same as from one read of the whole, an ESC never comes out as a typed
// key, and what waits for its rest stays under the longest sequence.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "fuzz/clean_text.h"
#include "server/engine/form_keys.h"

using karven::host::forms::FormKey;
using karven::host::forms::FormKeyDecoder;
using karven::host::forms::FormKeyKind;

namespace {

void drain(FormKeyDecoder &d, std::vector<FormKey> &keys)
{
    FormKey k;
    while (d.next(k)) {
        if (k.kind == FormKeyKind::typed && k.byte == 0x1b) karven::fuzz::broken();
        keys.push_back(k);
    }
    if (d.pending() >= FormKeyDecoder::longest_escape) karven::fuzz::broken();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    std::vector<std::size_t> cuts;
    for (int n = in.ConsumeIntegralInRange(0, 8); n > 0; --n) cuts.push_back(in.ConsumeIntegralInRange<std::size_t>(1, 64));
    const std::string bytes = in.ConsumeRemainingBytesAsString();

    FormKeyDecoder whole;
    std::vector<FormKey> expected;
    whole.feed(bytes);
    drain(whole, expected);

    FormKeyDecoder pieces;
    std::vector<FormKey> got;
    std::size_t at = 0;
    for (std::size_t i = 0; at < bytes.size(); ++i) {
        const std::size_t n = cuts.empty() ? 1 : cuts[i % cuts.size()];
        pieces.feed(std::string_view(bytes).substr(at, n));
        at += n;
        drain(pieces, got);
    }
    if (got != expected || pieces.pending() != whole.pending()) karven::fuzz::broken();
    if (expected.size() > bytes.size()) karven::fuzz::broken();
    return 0;
}
