// "sau:ukeys": which of 32 command keys the user holds, as a bit mask.  The
// scan tests four keys a pass of the host's loop and asks to be called again
// (cycleme), so a long key list never holds the loop up; its state lives in
// the request's own memory, so other requests may be served in between.
#include "agent/cs_handlers.h"
#include "core/options.h"
#include "core/selection_scopes.h"
#include "module_api/host.h"

const fda_entry cs_key_mask_fda[] = {{CS_FDA_INT32, 1, 0, 0}, {CS_FDA_END, 0, 0, 0}};
const cs_field cs_key_mask_fields[] = {{.name = "mask", .kind = CS_FIELD_INT, .offset = 0, .size = 4}, {}};

namespace {

constexpr int scan_steps = 8;
constexpr int keys_per_step = 4;
constexpr uint32_t all_keys = 0xFFFFFFFFu;

// Bit 4 * step + i of the mask is key scan_keys[step][i].
constexpr int scan_keys[scan_steps][keys_per_step] = {
    {opt::key_chat, opt::key_quick_notes, opt::key_credit_info, opt::key_busy},
    {opt::key_user_info, opt::key_notify, opt::key_handle, opt::key_transfer},
    {opt::key_page, opt::key_password, opt::key_quick_user, opt::key_note_toggle},
    {opt::key_recent, opt::key_set_chat_channel, opt::key_online, opt::key_exit},
    {opt::key_chat_monitor, opt::key_delete_user, opt::key_invisible, opt::key_kill_user},
    {opt::key_give_key, opt::key_lookup, opt::key_post_days, opt::key_post_credits},
    {opt::key_stats, opt::key_suspend, opt::key_switch_class, opt::key_language},
    {opt::key_days_to_credits, opt::key_credits_to_days, opt::key_logon_message, opt::key_unbusy},
};

cs_key_scan *scan_state()
{
    return static_cast<cs_key_scan *>(mrqptr);
}

int answer(cs_key_scan *scan)
{
    return rsp2read(nullptr, sizeof scan->key_mask, &scan->key_mask, cs_key_mask_fda);
}

}  // namespace

int cs_start_key_scan()
{
    cs_key_scan *scan = scan_state();
    scan->scan_step = 0;
    scan->key_mask = 0;
    if (usrptr->channel_flags & CHF_SYSOP) {
        scan->key_mask = all_keys;
        return answer(scan);
    }
    return cycleme(cs_KeyCycle);
}

int cs_KeyCycle()
{
    // Called by the host outside the dispatcher.
    MessageScope messages;
    cs_key_scan *scan = scan_state();
    const int step = scan->scan_step;
    if (step < 0 || step >= scan_steps) {
        scan->key_mask = 0;
        cycleme(nullptr);
        return answer(scan);
    }
    for (int i = 0; i < keys_per_step; ++i)
        if (hasmkey(scan_keys[step][i])) scan->key_mask |= 1u << (step * keys_per_step + i);
    if (step + 1 < scan_steps) {
        scan->scan_step = static_cast<int16_t>(step + 1);
        return cycleme(cs_KeyCycle);
    }
    cycleme(nullptr);
    return answer(scan);
}
