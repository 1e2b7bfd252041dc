// The full-screen form's key decoder: each sequence is fed whole, cut in two
// at every byte, and one byte per read, and each way must give the same keys.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "server/engine/form_keys.h"
#include "tests/host/read_cuts.h"

using karven::host::forms::FormKey;
using karven::host::forms::FormKeyDecoder;
using karven::host::forms::FormKeyKind;
using karven::host_test::cuts;
using karven::host_test::describe;
using namespace std::string_literals;

namespace karven::host::forms {

// Google Test finds this by the key's namespace, so it has to stand in that one and not in the
// unnamed one below. It prints numbers because a typed byte can be a control character.
void PrintTo(const FormKey &k, std::ostream *os)
{
    *os << "{" << static_cast<int>(k.kind) << "," << static_cast<int>(k.byte) << "}";
}

}  // namespace karven::host::forms

namespace {

constexpr FormKey enter{FormKeyKind::enter, 0};
constexpr FormKey next{FormKeyKind::next_field, 0};
constexpr FormKey previous{FormKeyKind::previous_field, 0};
constexpr FormKey up{FormKeyKind::row_up, 0};
constexpr FormKey down{FormKeyKind::row_down, 0};
constexpr FormKey right{FormKeyKind::cycle_forward, 0};
constexpr FormKey left{FormKeyKind::cycle_back, 0};

FormKey typed(char c)
{
    // Through unsigned char, so that a byte above 0x7f is the same value whether plain char is
    // signed or not.
    return {FormKeyKind::typed, static_cast<unsigned char>(c)};
}

struct Decoded {
    std::vector<FormKey> keys;
    std::size_t left_waiting = 0;
};

// One decoder takes all the reads, as it has to remember a sequence or a CR from one read to the
// next. The keys are fetched after each read, as they would be on a live line.
Decoded drive(const std::vector<std::string_view> &reads)
{
    FormKeyDecoder d;
    Decoded r;
    FormKey k;
    for (std::string_view chunk : reads) {
        d.feed(chunk);
        while (d.next(k)) r.keys.push_back(k);
        // Once no more keys come out, only an unfinished sequence may be left, and that is shorter
        // than the limit. So a client can't make the decoder store more and more.
        EXPECT_LT(d.pending(), FormKeyDecoder::longest_escape);
    }
    r.left_waiting = d.pending();
    return r;
}

struct KeyCase {
    const char *what;
    std::string bytes;
    std::vector<FormKey> keys;
    std::size_t waiting = 0;  // bytes of an unfinished sequence left at the end
};

const std::string sixteen_params(14, '1');  // ESC [ and these fill the limit

// The limit is 16 bytes: ESC, [, 13 digits and A make exactly 16 and count as an arrow. With 14
// digits the 16 are full without a final letter and are dropped, so the following "1A" is typed.
// Cases with a NUL inside need the s ending, or the text would stop there.
const std::vector<KeyCase> cases = {
    {"plain bytes", "ab 1", {typed('a'), typed('b'), typed(' '), typed('1')}},
    {"control bytes are typed", "\b\x7f\x15"s, {typed('\b'), typed('\x7f'), typed('\x15')}},
    {"CR, LF, CR LF and CR NUL are one Enter each", "\r\n\r\0\n\r"s, {enter, enter, enter, enter}},
    {"LF LF is two", "\n\n", {enter, enter}},
    {"CR CR is two", "\r\r\n", {enter, enter}},
    {"a key between CR and LF ends the pairing", "\rx\n", {enter, typed('x'), enter}},
    {"tab", "\t", {next}},
    {"CSI arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {up, down, right, left}},
    {"SS3 arrows", "\x1bOA\x1bOB\x1bOC\x1bOD", {up, down, right, left}},
    {"back-tab", "\x1b[Z", {previous}},
    {"parameters before the final", "\x1b[1;5C", {right}},
    {"sequences the forms ignore", "\x1b[2~\x1b[H" "x", {typed('x')}},
    {"a lone ESC is dropped", "\x1bx\x1b\x1b[B", {typed('x'), down}},
    {"an ESC between CR and LF ends the pairing", "\r\x1b[C\n", {enter, right, enter}},
    {"a sequence at the limit still counts", "\x1b[" + std::string(13, '1') + "A", {up}},
    {"one past the limit is dropped, the rest read as keys", "\x1b[" + sixteen_params + "1A", {typed('1'), typed('A')}},
    {"an unfinished sequence waits", "x\x1b[1", {typed('x')}, 3},
    {"an ESC alone at the end waits", "\r\x1b", {enter}, 1},
};

TEST(FormKeys, EveryCutOfEverySequenceGivesTheSameKeys)
{
    for (const KeyCase &c : cases) {
        for (const auto &reads : cuts(c.bytes)) {
            const Decoded got = drive(reads);
            EXPECT_EQ(got.keys, c.keys) << c.what << ", " << describe(reads);
            EXPECT_EQ(got.left_waiting, c.waiting) << c.what << ", " << describe(reads);
        }
    }
}

// One decoder runs through the cases, so nothing may carry over. The third case ends in CR and the
// fourth is LF LF: without the "z" between them the first LF would belong to that CR and one Enter
// would be missing.
TEST(FormKeys, AllSequencesInOneStreamDecodeAsEachAlone)
{
    std::string stream;
    std::vector<FormKey> expected;
    for (const KeyCase &c : cases) {
        // An unfinished sequence would take the "z" as its continuation, so these cases can be
        // tested only at the end of a stream.
        if (c.waiting) continue;
        // A CR at the end of one case would pair with an LF starting the next.
        stream += c.bytes + "z";
        expected.insert(expected.end(), c.keys.begin(), c.keys.end());
        expected.push_back(typed('z'));
    }
    for (const auto &reads : cuts(stream)) EXPECT_EQ(drive(reads).keys, expected);
}

}  // namespace
