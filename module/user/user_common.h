// Small helpers the user command files share.  Internal to user/.
#pragma once

#include "core/preferences.h"
#include "core/selection_scopes.h"
#include "core/startup.h"
#include "module_api/host.h"

namespace karven::user {

// Shows a message without arguments to the current user; 1, the result of a
// handled line.
inline int tell(int msgnum)
{
    prfmsg(msgnum);
    outprf(usrnum);
    return 1;
}

// Reads the preference record of `userid` into the shared buffer `prefs`
// while the preference file stays selected; save() rewrites it and is false
// when the file did not store it.
class PrefsRecord {
public:
    explicit PrefsRecord(const char *userid) : selection_(preference_file), found_(read_user_prefs(userid) != 0) {}
    bool found() const { return found_; }
    [[nodiscard]] bool save() { return dfaUpdate(&prefs) != 0; }

private:
    FileScope selection_;
    bool found_;
};

// Name of the module the user of `chan` is in, as the host's module table has it.
inline const char *module_name_of(const channel_rec *chan)
{
    if (chan->module_number >= static_cast<uint32_t>(nmods) || module[chan->module_number] == nullptr) return "";
    return module[chan->module_number]->descrp;
}

// Holders of the SCUMBAG key may not sit on chat channel 77 unless they are sysops.
inline bool barred_from_chat_channel(int chan)
{
    return chan == 77 && haskey("SCUMBAG") && !(usrptr->channel_flags & CHF_SYSOP);
}

// The refusals of the commands that take the user away from where he is
// (canned messages, PW, X, QN, RE): away from the top level while option 136
// is on (only when top_level_rule), message 401; inside a module named by
// options 138..140 while option 137 is on, message 402.  True when a refusal
// was shown and sent.
bool refused_here(bool top_level_rule);

}  // namespace karven::user
