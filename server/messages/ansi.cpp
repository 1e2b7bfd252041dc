#include <algorithm>
#include <string>
#include <string_view>

#include "server/messages/message_service.h"

namespace karven::host {

std::string strip_ansi(std::string_view text)
{
    constexpr char esc = '\x1b';
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != esc) {
            // Plain text runs to the next escape: copied whole, since every
            // notice to a user without ANSI passes here once per receiver.
            const std::size_t next = std::min(text.find(esc, i), text.size());
            out.append(text.substr(i, next - i));
            i = next;
            continue;
        }
        ++i;
        if (i >= text.size()) break;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '[') {
            ++i;
            while (i < text.size()) {
                const auto b = static_cast<unsigned char>(text[i++]);
                if (b >= 0x40 && b <= 0x7E) break;
                // A byte that cannot be part of the sequence ends it and is kept.
                if (b < 0x20 || b > 0x7E) {
                    out += static_cast<char>(b);
                    break;
                }
            }
        } else if (c == ']') {
            ++i;
            while (i < text.size()) {
                if (text[i] == '\x07') {
                    ++i;
                    break;
                }
                if (text[i] == esc && i + 1 < text.size() && text[i + 1] == '\\') {
                    i += 2;
                    break;
                }
                ++i;
            }
        } else {
            while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x20 &&
                   static_cast<unsigned char>(text[i]) <= 0x2F)
                ++i;
            if (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x30 &&
                static_cast<unsigned char>(text[i]) <= 0x7E)
                ++i;
        }
    }
    return out;
}

}  // namespace karven::host
