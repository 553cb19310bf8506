// Process-wide registry that lets components share one parameter store by name.
#include "solver/params/GridParamsSimple.h"

#include <cstring>

namespace FlowGridParamsSimple
{
// The mutex is defined first so that it outlives the registry at program exit.
std::mutex gGridParamsNamedMutex;
FlowArrayPointer<GridParamsNamed> gGridParamsNamed;

GridParamsNamed::~GridParamsNamed()
{
    if (gridParams != nullptr)
    {
        destroyGridParams(gridParams);
        gridParams = nullptr;
    }
}

namespace
{
GridParamsNamed* cast(FlowGridParamsNamed* entry)
{
    return reinterpret_cast<GridParamsNamed*>(entry);
}

GridParamsNamed* findOrAppend(const char* name)
{
    for (FlowUint64 i = 0u; i < gGridParamsNamed.size; i++)
    {
        GridParamsNamed* entry = gGridParamsNamed[i];
        if (std::strcmp(entry->name.data, name) == 0)
        {
            return entry;
        }
    }
    GridParamsNamed* entry = gGridParamsNamed.allocateBackPointer();
    FlowUint64 length = std::strlen(name);
    entry->refCount = 0;
    entry->name.reserve(length + 1u);
    std::memcpy(entry->name.data, name, length + 1u);
    entry->name.size = length + 1u;
    entry->gridParams = nullptr;
    return entry;
}
} // namespace

FlowGridParamsNamed* createGridParamsNamed(const char* name)
{
    std::lock_guard<std::mutex> lock(gGridParamsNamedMutex);
    GridParamsNamed* entry = findOrAppend(name ? name : "");
    if (entry->gridParams == nullptr)
    {
        entry->gridParams = createGridParams();
    }
    entry->refCount++;
    return reinterpret_cast<FlowGridParamsNamed*>(entry);
}

int destroyGridParamsNamed(FlowGridParamsNamed* handle)
{
    GridParamsNamed* entry = cast(handle);
    if (entry == nullptr)
    {
        return 0;
    }
    std::lock_guard<std::mutex> lock(gGridParamsNamedMutex);
    if (entry->refCount <= 0)
    {
        return 0; // an extra destroy must not let the count run negative
    }
    entry->refCount--;
    if (entry->refCount == 0 && entry->gridParams != nullptr)
    {
        // May wait up to one second for readers while the registry lock is held.
        destroyGridParams(entry->gridParams);
        entry->gridParams = nullptr;
    }
    return entry->refCount;
}

FlowGridParams* mapGridParamsNamed(FlowGridParamsNamed* handle)
{
    GridParamsNamed* entry = cast(handle);
    return entry ? entry->gridParams : nullptr;
}
} // namespace FlowGridParamsSimple
