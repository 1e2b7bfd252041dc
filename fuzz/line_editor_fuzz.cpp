// The line editor byte by byte, with its erase commands and modes mixed in:
// every line is within the limit and clean, and so is the echo (less the
// backspaces and line ends the editor itself sends).
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz/clean_text.h"
#include "server/terminal/line_editor.h"

using karven::host::EchoMode;
using karven::host::terminal::LineEditor;

namespace {

void check_echo(const std::string &echo)
{
    std::string text;
    for (char c : echo)
        if (c != '\b' && c != '\r' && c != '\n') text += c;
    if (!karven::fuzz::clean_line(text)) karven::fuzz::broken();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    LineEditor e;
    e.set_echoing(in.ConsumeBool());
    std::string echo, line;
    while (in.remaining_bytes() > 0) {
        const unsigned char c = in.ConsumeIntegral<unsigned char>();
        // 0xFE and 0xFF stand for the commands; as typed bytes they are
        // covered through the terminal decoder's fuzzer.
        if (c == 0xFE) {
            switch (in.ConsumeIntegralInRange(0, 3)) {
            case 0:
                e.erase_char(echo);
                break;
            case 1:
                e.erase_line(echo);
                break;
            case 2: {
                auto mode = static_cast<EchoMode>(in.ConsumeIntegralInRange(0, 2));
                e.set_mode(mode, in.ConsumeIntegralInRange<char>(0x21, 0x7E), in.ConsumeIntegralInRange(-1, 300));
                break;
            }
            case 3:
                e.set_echoing(in.ConsumeBool());
                break;
            }
            if (e.shown().size() > LineEditor::line_limit) karven::fuzz::broken();
            continue;
        }
        if (e.feed(c, echo, line)) {
            if (line.size() > LineEditor::line_limit || !karven::fuzz::clean_line(line)) karven::fuzz::broken();
            if (!e.empty()) karven::fuzz::broken();
            check_echo(echo);
            echo.clear();
        }
    }
    check_echo(echo);
    return 0;
}
