#include "core/shared_notice.h"

#include <algorithm>
#include <cstring>

namespace karven::core {

shared_notice::shared_notice(std::initializer_list<int> messages)
{
    for (int m : messages) per_receiver_ = per_receiver_ || msg_has_textvars(m) != 0;
}

void shared_notice::append_output(const std::string &bytes)
{
    // As prfmlt appends: cut where the output buffer ends.
    const std::size_t room = PRFSIZ - 1 - static_cast<std::size_t>(prfptr - prfbuf);
    const std::size_t n = std::min(bytes.size(), room);
    std::memcpy(prfptr, bytes.data(), n);
    prfptr += n;
    *prfptr = '\0';
}

}  // namespace karven::core
