#include "server/engine/refusal_log.h"

#include <map>
#include <utility>

#include "module_api/services.h"
#include "server/engine/engine.h"
#include "server/engine/engine_state.h"

namespace karven::host {

namespace {

using Refusals = engine::EngineState::Refusals;

// Addresses kept apart; past it every further one shares one count, so a
// spread of addresses cannot make this grow without bound either.
constexpr std::size_t most_addresses = 4096;
constexpr const char *other_addresses = "(further addresses)";

std::map<std::pair<std::string, std::string>, Refusals> &refusals()
{
    return engine::engine_state().refusals;
}

void log_count(const Refusals &r, long now_ms)
{
    const long seconds = (now_ms - r.since_ms + 999) / 1000;
    gprintf("%s (refused %lu more times in the last %ld s)\n", r.line.c_str(), r.more, seconds);
}

}  // namespace

void log_refusal(std::string_view reason, const std::string &address, const std::string &line)
{
    const long now = monotonic_ms();
    auto key = std::make_pair(std::string(reason), address);
    auto it = refusals().find(key);
    if (it == refusals().end() && refusals().size() >= most_addresses) {
        key.second = other_addresses;
        it = refusals().find(key);
    }
    if (it == refusals().end()) {
        gprintf("%s\n", line.c_str());
        refusals().emplace(std::move(key), Refusals{now, 0, line});
        return;
    }
    Refusals &r = it->second;
    ++r.more;
    r.line = line;
    if (now - r.since_ms < refusal_log_interval_ms) return;
    // The tick has not come round to it yet.
    log_count(r, now);
    r.since_ms = now;
    r.more = 0;
}

void flush_refusals(bool everything)
{
    const long now = monotonic_ms();
    for (auto it = refusals().begin(); it != refusals().end();) {
        Refusals &r = it->second;
        if (!everything && now - r.since_ms < refusal_log_interval_ms) {
            ++it;
            continue;
        }
        if (r.more == 0) {
            it = refusals().erase(it);
            continue;
        }
        log_count(r, now);
        // Still refused: the next interval counts on from here.
        r.since_ms = now;
        r.more = 0;
        if (everything)
            it = refusals().erase(it);
        else
            ++it;
    }
}

}  // namespace karven::host
