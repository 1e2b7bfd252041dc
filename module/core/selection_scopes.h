// The host keeps the message-block and record-file selections as stacks, so
// every selection is undone on the way out, whichever path leaves the routine.
#pragma once

#include "core/startup.h"
#include "module_api/host.h"

struct MessageScope {
    MessageScope() { setmbk(karven_messages); }
    ~MessageScope() { rstmbk(); }
    MessageScope(const MessageScope &) = delete;
    MessageScope &operator=(const MessageScope &) = delete;
};
struct FileScope {
    explicit FileScope(dfa_file *f) { dfaSetBlk(f); }
    ~FileScope() { dfaRstBlk(); }
    FileScope(const FileScope &) = delete;
    FileScope &operator=(const FileScope &) = delete;
};
