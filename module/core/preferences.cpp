// The user_prefs record: reading it safely, creating it at the first logon,
// and copying it into the session at logon.
#include "core/preferences.h"

#include <cstring>

#include "core/options.h"
#include "core/selection_scopes.h"
#include "core/startup.h"
#include "module_api/host.h"

namespace {

// The record just read into prefs is whole; one that is not is reported and
// not used.
bool read_whole(const char *userid)
{
    unsigned len = dfaLastLen();
    if (len != sizeof(user_prefs)) {
        gprintf("KARVENB.DAT: record of %u bytes for \"%s\", expected %u; not used\n", len, userid,
                static_cast<unsigned>(sizeof(user_prefs)));
        std::memset(&prefs, 0, sizeof prefs);
        return false;
    }
    return true;
}

}  // namespace

int read_user_prefs(const char *userid)
{
    if (!dfaAcqLock(&prefs, userid, 0, DFA_EQUAL, 0)) return 0;
    return read_whole(userid) ? 1 : 0;
}

int set_echo(int on)
{
    if (on)
        echon();
    else
        btuech(usrnum, 0);
    btuchi(usrnum, 0);
    return 0;
}

namespace {

void apply_existing_prefs(session_state &s)
{
    set_echo(prefs.echo == 1);
    if (prefs.busy == 1) usrptr->channel_flags |= CHF_BUSY;
    s.ibm_flag = prefs.ibm_flag;
    s.chat_channel = prefs.chat_channel;
    s.page_flag = prefs.page_flag;
    s.notify_logoff = prefs.notify_logoff;
    s.notify_logon = prefs.notify_logon;
    usaptr->page_length = static_cast<uint8_t>(prefs.screen_length & 0xFF);
    s.last_paged[0] = '\0';
    stzcpy(s.logon_message, prefs.logon_message, sizeof s.logon_message);
    if (usaptr->account_flags & ACF_INVISIBLE) usrptr->channel_flags |= CHF_INVISIBLE;
}

void create_prefs(session_state &s)
{
    std::memset(&prefs, 0, sizeof prefs);
    stzcpy(prefs.userid, usaptr->user_id, sizeof prefs.userid);
    prefs.accept_notes = 1;
    prefs.notify_logon = static_cast<uint8_t>(default_notify_logon ? 1 : 0);
    prefs.notify_logoff = static_cast<uint8_t>(default_notify_logoff ? 1 : 0);
    prefs.last_date = static_cast<uint16_t>(today());
    prefs.last_time = static_cast<uint16_t>(now());
    prefs.echo = 1;
    prefs.busy = 0;
    prefs.ibm_flag = usaptr->system_type;
    prefs.chat_channel = static_cast<int16_t>(default_chat_channel);
    prefs.screen_length = usaptr->page_length;
    s.notify_logon = prefs.notify_logon;
    s.notify_logoff = prefs.notify_logoff;
    dfaInsert(&prefs);
    s.ibm_flag = prefs.ibm_flag;
    s.chat_channel = prefs.chat_channel;
    s.page_flag = prefs.page_flag;
    s.last_paged[0] = '\0';
    s.logon_message[0] = '\0';
}

// A record that exists but cannot be used (wrong length) is left on disk for
// the sysop to look at; the session runs on the defaults of a new record.
void use_defaults_for_bad_record(session_state &s)
{
    s.ibm_flag = usaptr->system_type;
    s.chat_channel = static_cast<int16_t>(default_chat_channel);
    s.page_flag = 0;
    s.notify_logon = static_cast<uint8_t>(default_notify_logon ? 1 : 0);
    s.notify_logoff = static_cast<uint8_t>(default_notify_logoff ? 1 : 0);
    s.last_paged[0] = '\0';
    s.logon_message[0] = '\0';
}

}  // namespace

int load_session_prefs()
{
    session_state &s = sessions[usrnum];
    FileScope file(preference_file);
    // One read tells whether there is a record and brings it.
    if (!dfaAcqLock(&prefs, usaptr->user_id, 0, DFA_EQUAL, 0)) {
        create_prefs(s);
        return 1;
    }
    if (read_whole(usaptr->user_id))
        apply_existing_prefs(s);
    else
        use_defaults_for_bad_record(s);
    return 0;
}
