// One notice for many receivers, each in his own language: a logon, logoff
// or chat notice reaches hundreds of users, and formatting it anew for each
// cost more than the copy itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "module_api/services.h"

namespace karven::core {

class shared_notice {
public:
    // `messages`: every message the notice is formatted from, in the
    // selected message block.  One that names a text variable (a sysop may
    // put one in) may read differently for each receiver, and then the
    // notice is formatted for every receiver.
    explicit shared_notice(std::initializer_list<int> messages);

    // Appends the notice for the receiver the other-user globals point at:
    // `format` appends it (prfmlt) for the first receiver of a language, a
    // copy of that does for the others.
    template <class Format>
    void append(Format format)
    {
        if (per_receiver_) {
            format();
            return;
        }
        const uint32_t language = othusp->language_index;
        for (const auto &[lang, bytes] : formatted_) {
            if (lang == language) {
                append_output(bytes);
                return;
            }
        }
        const std::size_t before = static_cast<std::size_t>(prfptr - prfbuf);
        format();
        formatted_.emplace_back(language, std::string(prfbuf + before, prfptr));
    }

private:
    static void append_output(const std::string &bytes);

    bool per_receiver_ = false;
    std::vector<std::pair<uint32_t, std::string>> formatted_;
};

}  // namespace karven::core
