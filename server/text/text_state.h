// What the text helpers keep while the process runs: the sysop's profanity
// list as loaded, and where parsin cut the current input line.  One object,
// reached through text_state(); the files of server/text/ use it.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "module_api/services.h"

namespace karven::host {

struct TextState {
    struct Pattern {
        std::string pattern;
        int rating;
    };
    struct Profanity {
        std::unordered_map<std::string, int> words;  // lower case, exact words
        std::vector<Pattern> patterns;               // entries holding '?' or '*'
    } profanity;

    // The bytes of `input` parsin overwrote with a NUL, for rstrin.
    struct Cut {
        int pos;
        char was;
    };
    struct Cuts {
        Cut at[MAXWRD];
        int count = 0;
    } cuts;

    void reset() { *this = TextState{}; }
};

TextState &text_state();

}  // namespace karven::host
