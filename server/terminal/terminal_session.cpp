#include "server/terminal/terminal_session.h"

#include <algorithm>
#include <utility>

#include "module_api/services.h"
#include "server/common/host_messages.h"

namespace karven::host::terminal {

namespace {

// Lines a caller may have handled in one turn.  Under a chat flood each
// turn's lines go out to every reader in the same write, and the send
// system calls are most of the host's time: at 500 users on a channel one
// line per turn delivered 5,600 lines/s, this 12,900.
constexpr int lines_per_turn = 16;

// A round of notices for a reader who keeps up is a few KiB: more than this
// is not kept once drawn.
constexpr std::size_t idle_notice_bytes = 4096;

}  // namespace

TerminalSession::TerminalSession(bool telnet, std::size_t output_pull) : decoder_(telnet), output_pull_(output_pull)
{
}

int TerminalSession::attach(std::shared_ptr<Transport> transport)
{
    chan_ = attach_channel(std::move(transport));
    if (chan_ < 0) decoder_.write_text(host_text(-1, hostmsg::all_lines_busy));
    return chan_;
}

int TerminalSession::detach()
{
    return std::exchange(chan_, -1);
}

bool TerminalSession::receive(const char *data, std::size_t n)
{
    if (!decoder_.receive(data, n)) return false;
    if (decoder_.take_terminal_change() && chan_ >= 0) {
        const TerminalInfo &t = decoder_.terminal();
        set_terminal(chan_, t.width, t.height, t.type);
    }
    return true;
}

void TerminalSession::report_terminal(int width, int height, const std::string &type)
{
    decoder_.report_size(width, height);
    decoder_.take_terminal_change();
    if (!type.empty()) decoder_.report_type(type);
    if (chan_ >= 0) set_terminal(chan_, decoder_.terminal().width, decoder_.terminal().height, decoder_.terminal().type);
}

// A caller who does not read what he asked for is not served more: his
// lines wait while his output queue is more than half full.
bool TerminalSession::may_deliver_line() const
{
    return queued_output(chan_) <= static_cast<std::size_t>(std::max(btuoba(chan_), 0));
}

TerminalSession::Next TerminalSession::take_input()
{
    if (chan_ < 0) return Next::read;
    if (!line_held_ && decoder_.raw_keys()) {
        std::string keys;
        if (decoder_.next_keys(keys)) keys_received(chan_, std::move(keys));
        return Next::read;
    }
    const int turn_lines = screen_pause_on(chan_) ? 1 : lines_per_turn;
    for (int turn = 0; turn < turn_lines && round_has_room(); ++turn) {
        if (!line_held_ && decoder_.next_line(held_line_, out_high)) line_held_ = true;
        if (!line_held_) break;
        if (!may_deliver_line()) return Next::after_write;
        line_held_ = false;
        std::string line = std::exchange(held_line_, {});
        line_received(chan_, std::move(line));
        if (chan_ < 0) return Next::read;
        // A line that opened a form: what follows are its keys.
        if (decoder_.raw_keys()) break;
    }
    if (input_waiting()) return Next::next_turn;
    return Next::read;
}

unsigned TerminalSession::notice_form() const
{
    return (static_cast<unsigned>(decoder_.charset()) << 1) | (decoder_.telnet() ? 1u : 0u);
}

void TerminalSession::encode_notice(std::string_view text, std::string &wire) const
{
    decoder_.encode_notice(text, wire);
}

void TerminalSession::pull(std::size_t max)
{
    // The bytes already encoded for the socket have a bound of their own
    // (pull_output takes nothing more while they pass out_high).
    std::string *notices = sink_notices(chan_);
    if (notices && !notices->empty()) {
        decoder_.write_encoded_notices(*notices);
        if (notices->capacity() > idle_notice_bytes)
            std::string().swap(*notices);
        else
            notices->clear();
    }
    if (max == 0) return;
    const std::string text = take_output(chan_, max);
    if (!text.empty()) decoder_.write_text(text);
}

void TerminalSession::pull_output()
{
    if (chan_ < 0) return;
    // The notices waiting here were bounded as they came.
    pull(decoder_.output().size() < out_high ? output_pull_ : 0);
}

void TerminalSession::pull_all()
{
    if (chan_ >= 0) pull(static_cast<std::size_t>(-1));
}

}  // namespace karven::host::terminal
