#include "server/testhost/host_state.h"

#include <stdexcept>

#include "server/accounts/accounts_state.h"
#include "server/common/common_state.h"
#include "server/engine/engine.h"
#include "server/engine/test_seams.h"
#include "server/graphical/graphical_state.h"
#include "server/messages/messages_state.h"
#include "server/records/records_state.h"
#include "server/session/session_state.h"
#include "server/text/text_state.h"

namespace karven::test {

// From the top tier down: a tier's reset may still use the tiers below it
// (the account store closes its record files).
void reset_host_state()
{
    if (host::engine_running()) throw std::logic_error("the host's state is reset while the engine runs");
    host::graphical::graphical_state().reset();
    host::session::session_state().reset();
    host::reset_engine_state();
    host::accounts_state().reset();
    host::messages_state().reset();
    host::records_state().reset();
    host::text_state().reset();
    host::common_state().reset();
}

}  // namespace karven::test
