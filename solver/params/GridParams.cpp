// The versioned parameter store: commit, delivery by time, mapping, reset and teardown.
#include "solver/params/FlowPointCloudParams.h"
#include "solver/params/GridParamsSimple.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace FlowGridParamsSimple
{
namespace
{
// The store knows its ten record types by name and size only (see FlowGridParams.h).
#define FLOW_GRID_PARAMS_NAME_RECORD(T)                                                                        \
    constexpr FlowReflectDataType T##_nameRecord = {eFlowReflectType_struct, T##_elementSize, #T, nullptr, 0u, \
                                                    nullptr};
// Each name record holds only the struct kind, the element size (400 for the simulate layer) and
// the type name; the member table is null with count 0. It serves to match a type, not to walk its
// fields, which needs the reflection record that comes with a committed batch.
FLOW_GRID_PARAMS_NAME_RECORD(FlowGridSimulateLayerParams)
FLOW_GRID_PARAMS_NAME_RECORD(FlowGridOffscreenLayerParams)
FLOW_GRID_PARAMS_NAME_RECORD(FlowGridRenderLayerParams)
FLOW_GRID_PARAMS_NAME_RECORD(FlowGridIsosurfaceLayerParams)
FLOW_GRID_PARAMS_NAME_RECORD(FlowGridEmitterSphereParams)
FLOW_GRID_PARAMS_NAME_RECORD(FlowGridEmitterBoxParams)
FLOW_GRID_PARAMS_NAME_RECORD(FlowGridEmitterPointParams)
FLOW_GRID_PARAMS_NAME_RECORD(FlowGridEmitterMeshParams)
FLOW_GRID_PARAMS_NAME_RECORD(FlowGridEmitterTextureParams)
FLOW_GRID_PARAMS_NAME_RECORD(FlowGridEmitterNanoVdbParams)
#undef FLOW_GRID_PARAMS_NAME_RECORD

const ParamType kParamTypes[] = {
    {&FlowGridSimulateLayerParams_nameRecord, "FlowSimulate"},
    {&FlowGridOffscreenLayerParams_nameRecord, "FlowOffscreen"},
    {&FlowGridRenderLayerParams_nameRecord, "FlowRender"},
    {&FlowGridIsosurfaceLayerParams_nameRecord, "FlowIsosurface"},
    {&FlowGridEmitterSphereParams_nameRecord, "FlowEmitterSphere"},
    {&FlowGridEmitterBoxParams_nameRecord, "FlowEmitterBox"},
    {&FlowGridEmitterPointParams_nameRecord, "FlowEmitterPoint"},
    {&FlowGridEmitterMeshParams_nameRecord, "FlowEmitterMesh"},
    {&FlowGridEmitterTextureParams_nameRecord, "FlowEmitterTexture"},
    {&FlowGridEmitterNanoVdbParams_nameRecord, "FlowEmitterNanoVdb"},
};

// 50 attempts of 20 ms make the one second that the warning in destroyGridParams and the interface
// comments state, so change them together.
constexpr int kWaitAttempts = 50;
constexpr auto kWaitSleep = std::chrono::milliseconds(20);

// The public type is only an opaque name for GridParams. Null passes through unchanged, so the
// entry points cast first and test for null afterwards.
GridParams* cast(FlowGridParams* gridParams)
{
    return reinterpret_cast<GridParams*>(gridParams);
}

// Lowers mapCount so that new mappings fail, then waits up to one second for the outstanding ones.
bool blockMappingsAndWait(GridParams* p)
{
    // With two readers mapped the count goes from 2 to 2 - kMapBlock, and each unmap moves it one
    // closer to -kMapBlock, which means no reader is left. The block stays in place on both
    // outcomes: resetParams adds it back, destroyGridParams never does.
    int after = p->current.mapCount.fetch_sub(kMapBlock, std::memory_order_acq_rel) - kMapBlock;
    if (after == -kMapBlock)
    {
        return true;
    }
    for (int attempt = 1; attempt <= kWaitAttempts; attempt++)
    {
        // Callers hold the store's mutex during this wait. Readers can still finish because
        // unmapParamsDesc touches only the atomic count and never takes the mutex.
        int value = p->current.mapCount.load(std::memory_order_acquire);
        std::this_thread::sleep_for(kWaitSleep);
        if (value == -kMapBlock && attempt < kWaitAttempts)
        {
            return true;
        }
    }
    return false;
}

// Called by whoever moves mapCount of a store in teardown to kTeardownIdle: the last party out
// frees the store, so a reader that still maps it never sees freed descriptors.
void releaseIfTornDown(GridParams* p, int mapCountAfter)
{
    if (mapCountAfter == kTeardownIdle)
    {
        delete p;
    }
}

// Moves the previous delivery to the free list instead of deleting it, so that later commits can
// reuse the objects. It has to run before activateDue, or the new delivery would be retired with
// the old one.
void retireAllActive(GridParams* p)
{
    for (FlowUint64 i = 0u; i < p->active.size; i++)
    {
        p->freeSnapshots.pushBackOwned(p->active.detach(i));
    }
    p->active.size = 0u;
}

// Moves the due pending snapshots to active in commit order and closes the gaps in pending.
void activateDue(GridParams* p, double absoluteSimTime)
{
    // kept never passes i, so a snapshot that stays is written to a slot already detached. With
    // pending times 1, 3, 2 and a pull at time 2, snapshots 1 and 2 become active, 3 moves to slot
    // 0 and the size becomes 1.
    FlowUint64 kept = 0u;
    for (FlowUint64 i = 0u; i < p->pending.size; i++)
    {
        Snapshot* snapshot = p->pending.detach(i);
        if (snapshot->desc.absoluteSimTime <= absoluteSimTime)
        {
            p->active.pushBackOwned(snapshot);
        }
        else
        {
            p->pending[kept++] = snapshot;
        }
    }
    p->pending.size = kept;
}

// Keeps only the last active snapshot.
void keepLastActive(GridParams* p)
{
    if (p->active.size < 2u)
    {
        return;
    }
    FlowUint64 last = p->active.size - 1u;
    for (FlowUint64 i = 0u; i < last; i++)
    {
        p->freeSnapshots.pushBackOwned(p->active.detach(i));
    }
    // The loop has already detached slot 0, so the last snapshot can take it without another one
    // being lost.
    p->active[0] = p->active.detach(last);
    p->active.size = 1u;
}

// Copies the active descriptors into the one contiguous array that readers map. Zeroing deltaTime
// changes only these copies; the snapshot keeps its own value. The reserve may move the array, so
// current.descs is set again afterwards, and pointers from an earlier mapping must not be used
// past this point.
void rebuildDescs(GridParams* p, bool zeroDelta)
{
    p->descs.reserve(p->active.size);
    for (FlowUint64 i = 0u; i < p->active.size; i++)
    {
        p->descs[i] = p->active[i]->desc;
        if (zeroDelta)
        {
            p->descs[i].deltaTime = 0.f;
        }
    }
    p->descs.size = p->active.size;
    p->current.descs = p->descs.data;
    p->current.descCount = p->active.size;
}

// Returns an object that is already the last entry of pending, so the caller must fill it before
// it lets go of the mutex. A recycled object still holds its old descriptor until commitParams
// overwrites it.
Snapshot* takeSnapshotObject(GridParams* p)
{
    if (p->freeSnapshots.size != 0u)
    {
        Snapshot* snapshot = p->freeSnapshots.detach(--p->freeSnapshots.size);
        p->pending.pushBackOwned(snapshot);
        return snapshot;
    }
    return p->pending.allocateBackPointer();
}

// Points the descriptor at the snapshot's own copy, so the producer may release its bytes once
// commitParams returns. The descriptors that readers map carry this same pointer and therefore
// depend on the snapshot staying active.
void copyUserdata(Snapshot* snapshot)
{
    FlowGridParamsDescSnapshot& desc = snapshot->desc;
    if (desc.userdataSizeInBytes == 0u || desc.userdata == nullptr)
    {
        return;
    }
    snapshot->userdataCopy.clear();
    snapshot->userdataCopy.reserve(desc.userdataSizeInBytes);
    std::memcpy(snapshot->userdataCopy.data, desc.userdata, desc.userdataSizeInBytes);
    snapshot->userdataCopy.size = desc.userdataSizeInBytes;
    desc.userdata = snapshot->userdataCopy.data;
}
} // namespace

// Takes the smallest version over active and pending; snapshots on the free list do not count.
// With 5 active and 7 and 6 pending the result is 5. Both lists are scanned in full because
// versions come from the producer and need not rise in commit order. When both are empty the
// previous value stays.
void updateMinActiveVersion(GridParams* p)
{
    bool any = false;
    FlowUint64 minVersion = 0u;
    for (FlowArrayPointer<Snapshot>* list : {&p->active, &p->pending})
    {
        for (FlowUint64 i = 0u; i < list->size; i++)
        {
            FlowUint64 version = (*list)[i]->desc.version;
            if (!any || version < minVersion)
            {
                minVersion = version;
                any = true;
            }
        }
    }
    if (any)
    {
        p->minActiveVersion.store(minVersion, std::memory_order_release);
    }
}

// Requires that no reader has a mapping and that the caller holds the mutex, since it deletes the
// snapshots behind the mapped descriptors. Version counters and lastPullId keep their values.
void forceResetParams(GridParams* p)
{
    p->pending.deleteAll();
    p->active.deleteAll();
    p->freeSnapshots.deleteAll();
    p->current.descs = nullptr;
    p->current.descCount = 0u;
}

FlowGridParams* createGridParams()
{
    GridParams* p = new GridParams();
    for (const ParamType& type : kParamTypes)
    {
        p->paramTypes.pushBack(type);
    }
    return reinterpret_cast<FlowGridParams*>(p);
}

void destroyGridParams(FlowGridParams* gridParams)
{
    GridParams* p = cast(gridParams);
    if (p == nullptr)
    {
        return;
    }
    // The inner scope releases the mutex before the second subtraction below, because the store,
    // mutex included, may be deleted right after it. If readers remain, the snapshots are left
    // alone so that their descriptors stay readable.
    bool idle = false;
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        idle = blockMappingsAndWait(p);
        if (idle)
        {
            forceResetParams(p);
        }
    }
    if (!idle)
    {
        std::fprintf(stderr, "[flow/warning] destroyGridParams: mappings still held after 1 s; "
                             "the store is freed at the last unmap\n");
    }
    // New mappings stay refused for good; the last of this call and the remaining readers frees it.
    int after = p->current.mapCount.fetch_sub(kMapBlock, std::memory_order_acq_rel) - kMapBlock;
    // Without readers the two subtractions leave the count at -2 * kMapBlock. A reader still
    // mapped keeps it above that, and its unmap then does the release.
    releaseIfTornDown(p, after);
}

namespace
{
// *pCount is the capacity on entry and the number written on return: 4 yields the first four
// types, 16 is cut to 10. The count query looks only at the two name arrays, so passing dataTypes
// alone fills nothing.
void enumerateParamTypes(FlowGridParams* gridParams, const char** typenames, const char** displayTypenames,
                         const FlowReflectDataType** dataTypes, FlowUint64* pCount)
{
    GridParams* p = cast(gridParams);
    if (p == nullptr || pCount == nullptr)
    {
        return;
    }
    FlowUint64 entries = p->paramTypes.size;
    if (typenames == nullptr && displayTypenames == nullptr)
    {
        *pCount = entries;
        return;
    }
    if (*pCount > entries)
    {
        *pCount = entries;
    }
    for (FlowUint64 i = 0u; i < *pCount; i++)
    {
        const ParamType& type = p->paramTypes[i];
        if (typenames)
        {
            typenames[i] = type.dataType->structTypename;
        }
        if (displayTypenames)
        {
            displayTypenames[i] = type.displayTypename;
        }
        if (dataTypes)
        {
            dataTypes[i] = type.dataType;
        }
    }
}

void getVersion(FlowGridParams* gridParams, FlowUint64* pStagingVersion, FlowUint64* pMinActiveVersion)
{
    GridParams* p = cast(gridParams);
    if (p == nullptr)
    {
        return;
    }
    // Asking for a staging version uses one up even if nothing is committed with it. Empty commits
    // draw from the same counter, so the two never share a number. No lock is needed, as both
    // values are atomic.
    if (pStagingVersion)
    {
        *pStagingVersion = p->nextVersion.fetch_add(1u, std::memory_order_acq_rel);
    }
    if (pMinActiveVersion)
    {
        *pMinActiveVersion = p->minActiveVersion.load(std::memory_order_acquire);
    }
}

void commitParams(FlowGridParams* gridParams, const FlowGridParamsDescSnapshot* committed)
{
    GridParams* p = cast(gridParams);
    if (p == nullptr)
    {
        return;
    }
    std::lock_guard<std::mutex> lock(p->mutex);
    Snapshot* snapshot = takeSnapshotObject(p);
    if (committed == nullptr)
    {
        // The cleared descriptor has time 0, so any pull at time 0 or later finds it due, and its
        // empty content replaces the current delivery.
        snapshot->desc = FlowGridParamsDescSnapshot{};
        snapshot->desc.version = p->nextVersion.fetch_add(1u, std::memory_order_acq_rel);
    }
    else
    {
        // This assignment copies pointers, not the type snapshots or instances behind them. The
        // producer has to keep that memory until getVersion reports a minimum active version above
        // this snapshot's.
        snapshot->desc = *committed;
        copyUserdata(snapshot);
        deriveRenderLayers(snapshot);
    }
    updateMinActiveVersion(p);
}

FlowBool32 resetParams(FlowGridParams* gridParams)
{
    GridParams* p = cast(gridParams);
    if (p == nullptr)
    {
        return 0u;
    }
    std::lock_guard<std::mutex> lock(p->mutex);
    bool idle = blockMappingsAndWait(p);
    if (idle)
    {
        forceResetParams(p);
    }
    // The block is lifted after a timeout as well; otherwise the store would refuse mappings from
    // then on.
    p->current.mapCount.fetch_add(kMapBlock, std::memory_order_acq_rel);
    return idle ? 1u : 0u;
}

FlowGridParamsSnapshot* getParamsSnapshot(FlowGridParams* gridParams, double absoluteSimTime, FlowUint64 pullId)
{
    GridParams* p = cast(gridParams);
    if (p == nullptr)
    {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(p->mutex);
    // The handle is the address of a member of the store, so it is the same on each pull and needs
    // no release. The map and unmap functions ignore it and go by gridParams.
    FlowGridParamsSnapshot* handle = reinterpret_cast<FlowGridParamsSnapshot*>(&p->current);
    // Lets several callers within one step share a delivery, even if their times differ. Id 0
    // never matches and so always evaluates the pending list.
    if (pullId != 0u && pullId == p->lastPullId)
    {
        return handle;
    }
    p->lastPullId = pullId;

    // Counting comes first because the old delivery may be retired only if something replaces it.
    // With pending times 1.0, 1.1 and 1.2, a pull at 1.1 delivers the first two; a further pull at
    // 1.1 repeats only the second, with deltaTime 0.
    FlowUint64 dueCount = 0u;
    for (FlowUint64 i = 0u; i < p->pending.size; i++)
    {
        dueCount += p->pending[i]->desc.absoluteSimTime <= absoluteSimTime ? 1u : 0u;
    }
    if (dueCount != 0u)
    {
        retireAllActive(p);
        activateDue(p, absoluteSimTime);
    }
    else
    {
        // Nothing new: the last delivery is repeated with no time passing.
        keepLastActive(p);
    }
    rebuildDescs(p, dueCount == 0u);
    updateMinActiveVersion(p);
    return handle;
}

FlowBool32 mapParamsDesc(FlowGridParams* gridParams, FlowGridParamsSnapshot*, FlowGridParamsDesc* pParamsDesc)
{
    GridParams* p = cast(gridParams);
    if (p == nullptr)
    {
        return 0u;
    }
    // Adding first and testing the old value makes check and registration one atomic step, so a
    // reset cannot slip in between them.
    int before = p->current.mapCount.fetch_add(1, std::memory_order_acq_rel);
    if (before < 0)
    {
        int after = p->current.mapCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        // If the final subtraction of destroyGridParams falls between the add and this undo, that
        // call sees one party too many and does not free the store, so the refused caller has to.
        releaseIfTornDown(p, after);
        return 0u;
    }
    if (pParamsDesc)
    {
        pParamsDesc->snapshots = p->current.descs;
        pParamsDesc->snapshotCount = p->current.descCount;
    }
    return 1u;
}

// Must be called once for each successful map and not after a refused one, which has already
// undone its own count.
void unmapParamsDesc(FlowGridParams* gridParams, FlowGridParamsSnapshot*)
{
    GridParams* p = cast(gridParams);
    if (p == nullptr)
    {
        return;
    }
    int after = p->current.mapCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    releaseIfTornDown(p, after);
}
} // namespace
} // namespace FlowGridParamsSimple

// Lists the fifteen function pointers in struct order. The leading interfaceReflectDataType has no
// entry, and the null at the end means there is no default instance.
#define FLOW_REFLECT_TYPE FlowGridParamsInterface
FLOW_REFLECT_BEGIN(FlowGridParamsInterface)
FLOW_REFLECT_FUNCTION_POINTER(createGridParams, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(destroyGridParams, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(enumerateParamTypes, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(getVersion, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(commitParams, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(resetParams, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(getParamsSnapshot, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(mapParamsDesc, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(unmapParamsDesc, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(createGridParamsNamed, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(destroyGridParamsNamed, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(mapGridParamsNamed, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(createGridParamsLayerStandard, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(destroyGridParamsLayer, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(applyGridParamsLayer, 0u, nullptr)
FLOW_REFLECT_END(FlowGridParamsInterface, nullptr)
#undef FLOW_REFLECT_TYPE

FlowGridParamsInterface* FlowGetGridParamsInterface()
{
    using namespace FlowGridParamsSimple;
    // One shared table for the whole process, which callers must not free. The assignments below
    // fill it on each call with the same values. A function added to the interface needs an
    // assignment here and an entry in the reflection table above; without the assignment its
    // pointer stays null.
    static FlowGridParamsInterface iface = {&FlowGridParamsInterface_FlowReflectDataType,
                                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr};
    iface.createGridParams = createGridParams;
    iface.destroyGridParams = destroyGridParams;
    iface.enumerateParamTypes = enumerateParamTypes;
    iface.getVersion = getVersion;
    iface.commitParams = commitParams;
    iface.resetParams = resetParams;
    iface.getParamsSnapshot = getParamsSnapshot;
    iface.mapParamsDesc = mapParamsDesc;
    iface.unmapParamsDesc = unmapParamsDesc;
    iface.createGridParamsNamed = createGridParamsNamed;
    iface.destroyGridParamsNamed = destroyGridParamsNamed;
    iface.mapGridParamsNamed = mapGridParamsNamed;
    iface.createGridParamsLayerStandard = FlowGridParamsLayer_createStandard;
    iface.destroyGridParamsLayer = FlowGridParamsLayer_destroy;
    iface.applyGridParamsLayer = FlowGridParamsLayer_apply;
    return &iface;
}
