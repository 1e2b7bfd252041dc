// What the test module counts, shared by the module and the tests that read
// it (through dlsym("testmod_get_state") on the loaded library).
#pragma once

#include "module_api/records.h"

extern "C" {

struct testmod_state {
    int module_number;
    // logon_mode: 0 done at once; 1 a step paced by status 240 that ends
    // with status 3; 2 a step that waits for the user to type "=step".
    int logon_mode;
    int logon_calls;
    int logon_substates[16];
    int statuses[64];       // status codes the status routine got
    int status_states[64];  // the channel state at each
    int nstatuses;
    int pace_repeats;  // 240s asked for again without output
    int hangups;
    char hangup_ids[8][UIDSIZ];
    int logoffs;
    int midnights;
    int deletions;
    char deleted_ids[8][UIDSIZ];
    int deleted_still_stored[8];  // the account still existed when told
    int cycle_left;
    int cycle_calls;
    int cycle_usrnum;
    int kicks;
    int input_calls;
};

struct testmod_state *testmod_get_state(void);
int init__testmod(void);

}  // extern "C"
