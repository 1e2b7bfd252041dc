#include "server/testhost/host_state.h"

#include <stdexcept>

#include "server/common/common_state.h"
#include "server/accounts/test_seams.h"
#include "server/engine/engine.h"
#include "server/engine/test_seams.h"
#include "server/records/records_state.h"
#include "server/text/text_state.h"

namespace karven::test {

void reset_host_state()
{
    if (host::engine_running()) throw std::logic_error("the host's state is reset while the engine runs");
    host::set_password_limits(host::interactive_password_limits());
    host::use_manual_monotonic_clock(false);
    host::records_state().reset();
    host::text_state().reset();
    host::common_state().reset();
}

}  // namespace karven::test
