// Readback publication: at the end of every simulated frame the grid runs the NanoVDB export,
// keeps its buffers, offers its readbacks to the render data and publishes one readback record
// per channel through a named parameter store.
#include "solver/grid/GridInternal.h"

#include <cstring>

namespace FlowGridSimple
{
void GridReadbackTypeSnapshot_reset(GridReadbackTypeSnapshot* typeSnapshot)
{
    typeSnapshot->instances.clear();
    typeSnapshot->nanoVdbReadbacks.clear();
    typeSnapshot->interops.clear();
    typeSnapshot->readbackDatas.clear();
}

void destroyReadbackChannels(Grid* grid)
{
    FlowGridParamsInterface* store = FlowGetGridParamsInterface();
    for (FlowUint64 i = 0u; i < grid->gridParamsReadbacks.size; i++)
    {
        GridGridParamsReadback* channel = grid->gridParamsReadbacks[i];
        if (channel == nullptr || channel->gridParamsNamed == nullptr)
        {
            continue;
        }
        FlowGridParams* params = store->mapGridParamsNamed(channel->gridParamsNamed);
        if (params != nullptr)
        {
            store->resetParams(params);
        }
        store->destroyGridParamsNamed(channel->gridParamsNamed);
        channel->gridParamsNamed = nullptr;
    }
}
} // namespace FlowGridSimple
