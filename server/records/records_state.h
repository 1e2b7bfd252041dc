// What the record files keep while the process runs: the files open and
// the stack of selections.  One object, reached through records_state(); the
// files of server/records/ use it.
#pragma once

#include <memory>
#include <vector>

struct dfa_file;

namespace karven::host {

struct RecordsState {
    std::vector<std::unique_ptr<dfa_file>> open;
    std::vector<dfa_file *> selection;  // the selected file is the last

    // Every file closed (dfa_close_all).
    void reset();
};

RecordsState &records_state();

}  // namespace karven::host
