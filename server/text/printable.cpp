#include "server/text/printable.h"

namespace karven::host {

std::string printable_text(std::string_view text, std::string_view keep)
{
    std::string out;
    out.reserve(text.size());
    PrintableFilter filter;
    auto take = [&](const unsigned char *bytes, std::size_t n) {
        out.append(reinterpret_cast<const char *>(bytes), n);
    };
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (filter.feed(c, take)) continue;
        if (keep.find(ch) != std::string_view::npos) out += ch;
    }
    filter.flush(take);
    return out;
}

}  // namespace karven::host
