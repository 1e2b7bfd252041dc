#include "server/engine/engine_state.h"

namespace karven::host::engine {

EngineState engine_state_object;

void EngineState::reset()
{
    table = {};
    modules = {};
    output = {};
    loop = {};
    routing = {};
    classes.clear();
    life = {};
    refusals.clear();
    statistics = {};
    forms.reset();
}

}  // namespace karven::host::engine

namespace karven::host {

void reset_engine_state()
{
    engine::engine_state().reset();
}

}  // namespace karven::host
