// The terminal decoder under any sequence of reads, host text and notices,
// echo modes and output drains: no lines over the limit or with control codes in them,
// no terminal size outside 1..255, and nothing that grows without end.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz/clean_text.h"
#include "server/terminal/line_editor.h"
#include "server/terminal/terminal_decoder.h"

using karven::host::EchoMode;
using karven::host::terminal::LineEditor;
using karven::host::terminal::TerminalDecoder;

namespace {

// A line of exactly line_limit characters passes; one character more is broken.
void check_line(const std::string &line)
{
    if (line.size() > LineEditor::line_limit || !karven::fuzz::clean_line(line)) karven::fuzz::broken();
}

void check_terminal(const TerminalDecoder &d)
{
    const auto &t = d.terminal();
    // Checked here because the loop below sees only the characters of the type, not how many there
    // are.
    if (t.width < 1 || t.width > 255 || t.height < 1 || t.height > 255 || t.type.size() > 40) karven::fuzz::broken();
    // Only 0x21 to 0x7E pass, so a space is broken too. Where char is signed, a byte from 0x80 up
    // is negative and fails the first test. An empty type passes.
    for (char c : t.type)
        if (c <= 0x20 || c >= 0x7F) karven::fuzz::broken();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    TerminalDecoder d;
    std::string line;
    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0:
        case 1: {
            std::string bytes = in.ConsumeRandomLengthString(4096);
            d.receive(bytes.data(), bytes.size());
            break;
        }
        case 2:
            // line is checked only when next_line returns true; on false the step proves nothing
            // about it.
            if (d.next_line(line, in.ConsumeIntegralInRange<std::size_t>(0, 1 << 16))) check_line(line);
            break;
        case 3:
            if (in.ConsumeBool())
                d.write_notice(in.ConsumeRandomLengthString(1024));
            else
                d.write_text(in.ConsumeRandomLengthString(1024));
            break;
        case 4: {
            auto mode = static_cast<EchoMode>(in.ConsumeIntegralInRange(0, 2));
            // The range for the last argument starts below zero on purpose, so a negative count is
            // tried as well as large ones.
            d.set_echo(mode, in.ConsumeIntegralInRange<char>(0x21, 0x7E), in.ConsumeIntegralInRange(-1, 300));
            break;
        }
        case 5:
            d.discard_partial_input();
            break;
        case 6:
            d.output().clear();
            break;
        case 7:
            d.negotiate();
            break;
        }
        // Asked after every step, not only after receive, so a change is checked whichever call
        // caused it.
        if (d.take_terminal_change()) check_terminal(d);
    }
    while (d.next_line(line, SIZE_MAX)) check_line(line);
    // Covers inputs that never reported a change, the empty one included, where the decoder still
    // holds its starting values.
    check_terminal(d);
    return 0;
}
