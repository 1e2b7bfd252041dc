// What the message files keep while the process runs: the open message
// blocks and their selection stack, the language table the module API hands
// out, and the text variables modules registered.  One object, reached
// through messages_state(); the files of server/messages/ use it.
#pragma once

#include <array>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "module_api/records.h"

struct msg_block;

namespace karven::host {

namespace mcv {
struct Text;
}

struct MessagesState {
    // A list or notice formats the same few messages once per user it
    // passes: their texts are remembered, so the look-up (the block's
    // liveness, the message, the language's code) is not made for each.  A
    // message file does not change while it is open; closing one, or a new
    // table of languages, empties the memory.
    struct TextMemo {
        const msg_block *blk = nullptr;
        int msgnum = 0;
        int language = 0;
        const mcv::Text *text = nullptr;
    };

    struct Blocks {
        std::set<const msg_block *> live;
        msg_block *selected = nullptr;
        std::vector<msg_block *> previous;  // the selections setmbk replaced
        std::array<TextMemo, 64> text_memo;
    } blocks;

    // What `languages` and `nlingo` point into.
    struct Languages {
        std::vector<std::string> codes;
        std::vector<language_rec> recs;
        std::vector<language_rec *> pointers;
    } language_table;

    struct TextVariables {
        std::unordered_map<std::string, char *(*)(void)> routines;
        // Moves on whenever the routines change, so no segment keeps a
        // routine that has been replaced or forgotten.  Starts above a
        // segment's 0 and never goes back.
        unsigned generation = 1;
    } text_variables;

    // Every block closed, the languages and the text variables forgotten.
    void reset();
};

MessagesState &messages_state();

}  // namespace karven::host
