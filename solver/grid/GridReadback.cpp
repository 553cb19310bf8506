// Readback publication: at the end of every simulated frame the grid runs the NanoVDB export,
// keeps its buffers, offers its readbacks to the render data and publishes one readback record
// per channel through a named parameter store.
#include "solver/grid/GridInternal.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace FlowGridSimple
{
namespace
{
// Largest NanoVDB readback array the grid copies, in u32 words (256 MiB).
constexpr FlowUint64 kMaxReadbackWords = FlowUint64(1u) << 26;
// Readback records taken per frame; each distinct name holds a store for the grid's lifetime.
constexpr FlowUint64 kMaxReadbackRecords = 64u;

// An entry may be null, so callers test the result. The index must be below records.count.
const FlowGridReadbackParams* readbackAt(const ParamArray& records, FlowUint64 i)
{
    return static_cast<const FlowGridReadbackParams*>(records.instances[i]);
}

// Runs the export once for the whole frame, whatever the number of records, and leaves the result
// in out for both the render data and the channels.
void runExport(FlowContext* context, Grid* grid, const ParamArray& records, const SimulateStepResources& r,
               double frameTime, FlowGridPinsNanoVdbExportOut* out)
{
    FlowGridPinsNanoVdbExportIn in{};
    in.contextInterface = &grid->contextInterface;
    in.context = context;
    in.sparseInterface = &grid->sparseInterface;
    in.sparse = grid->sparse;
    in.params = grid->nanoVdbExportParams.data;
    in.paramCount = grid->nanoVdbExportParams.size;
    in.absoluteSimTime = frameTime;
    for (FlowUint64 i = 0u; i < records.count; i++)
    {
        const FlowGridReadbackParams* rp = readbackAt(records, i);
        if (rp == nullptr)
        {
            continue;
        }
        // Takes the maximum so the record with the greatest need is met. Requests of 2, 5 and 3
        // give 5.
        in.readbackRingBufferCount = std::max(in.readbackRingBufferCount, rp->readbackRingBufferCount);
        in.interopRingBufferCount = std::max(in.interopRingBufferCount, rp->interopRingBufferCount);
    }
    in.velocity = r.velocity;
    in.density = r.density;
    *out = FlowGridPinsNanoVdbExportOut{};
    executeOp(grid, eOp_SparseNanoVdbExport, &FlowGridPinsNanoVdbExportIn_FlowReflectDataType, &in,
              &FlowGridPinsNanoVdbExportOut_FlowReflectDataType, out);
    // Makes the count agree with a null array, so the loops in offerRenderData and publish simply
    // do not run.
    if (out->readbacks == nullptr)
    {
        out->readbackCount = 0u;
    }
    if (out->interops == nullptr)
    {
        out->interopCount = 0u;
    }
}

// The channel's eight arrays of a readback, in the export record's order.
void readbackArrays(FlowSparseNanoVdbExportReadback& rb, FlowUint** arrays[8], FlowUint64* counts[8])
{
    // The order must match the count list below, since both are used with the same index.
    // offerRenderData also relies on the first six being temperature, fuel, burn, smoke, velocity
    // and divergence.
    FlowUint** a[8] = {&rb.temperatureNanoVdbReadback, &rb.fuelNanoVdbReadback,   &rb.burnNanoVdbReadback,
                       &rb.smokeNanoVdbReadback,       &rb.velocityNanoVdbReadback, &rb.divergenceNanoVdbReadback,
                       &rb.rgbaNanoVdbReadback,        &rb.rgbNanoVdbReadback};
    FlowUint64* c[8] = {&rb.temperatureNanoVdbReadbackCount, &rb.fuelNanoVdbReadbackCount,
                        &rb.burnNanoVdbReadbackCount,        &rb.smokeNanoVdbReadbackCount,
                        &rb.velocityNanoVdbReadbackCount,    &rb.divergenceNanoVdbReadbackCount,
                        &rb.rgbaNanoVdbReadbackCount,        &rb.rgbNanoVdbReadbackCount};
    for (int i = 0; i < 8; i++)
    {
        arrays[i] = a[i];
        counts[i] = c[i];
    }
}

// Fills the CPU readback part of the render data. It is offered when there are no records at all,
// or when at least one record enables it.
void offerRenderData(Grid* grid, const ParamArray& records, const FlowGridPinsNanoVdbExportOut& out)
{
    // Cleared before the decision, so a frame that offers nothing does not show the previous
    // frame's readbacks.
    grid->renderDataNanoVdb = FlowGridRenderDataNanoVdb{};
    bool offer = records.count == 0u;
    for (FlowUint64 i = 0u; i < records.count; i++)
    {
        const FlowGridReadbackParams* rp = readbackAt(records, i);
        offer = offer || (rp != nullptr && rp->enableGridRenderDataNanoVdb);
    }
    if (!offer)
    {
        return;
    }
    grid->nanoVdbReadbacks.clear();
    for (FlowUint64 i = 0u; i < out.readbackCount; i++)
    {
        // A copy of the record, because readbackArrays needs a mutable reference. The arrays it
        // names are not copied, so the render data points at the export's own memory.
        FlowSparseNanoVdbExportReadback rb = out.readbacks[i];
        FlowUint** arrays[8];
        FlowUint64* counts[8];
        readbackArrays(rb, arrays, counts);
        FlowGridRenderDataNanoVdbReadback& d = grid->nanoVdbReadbacks.allocateBack();
        d.globalFrameCompleted = rb.globalFrameCompleted;
        const FlowUint** dst[6] = {&d.temperatureNanoVdbReadback, &d.fuelNanoVdbReadback, &d.burnNanoVdbReadback,
                                   &d.smokeNanoVdbReadback, &d.velocityNanoVdbReadback, &d.divergenceNanoVdbReadback};
        FlowUint64* sizes[6] = {&d.temperatureNanoVdbReadbackSize, &d.fuelNanoVdbReadbackSize,
                                &d.burnNanoVdbReadbackSize,        &d.smokeNanoVdbReadbackSize,
                                &d.velocityNanoVdbReadbackSize,    &d.divergenceNanoVdbReadbackSize};
        // Six channels, not eight: the render data record has no rgba or rgb fields. Export counts
        // are in 4-byte words while the sizes here are in bytes, so 1000 words become 4000.
        for (int c = 0; c < 6; c++)
        {
            *dst[c] = *arrays[c];
            *sizes[c] = *counts[c] * 4u;
        }
    }
    // Taken after the loop, because the array may move while it grows.
    grid->renderDataNanoVdb.readbacks = grid->nanoVdbReadbacks.data;
    grid->renderDataNanoVdb.readbackCount = grid->nanoVdbReadbacks.size;
}

// Returns the channel with this name and creates it on first use. Records that share a name
// therefore share one channel and one store.
GridGridParamsReadback* findChannel(Grid* grid, const char* name)
{
    for (GridGridParamsReadback* channel : grid->gridParamsReadbacks)
    {
        if (FlowReflectNameEquals(channel->name.data, name))
        {
            return channel;
        }
    }
    GridGridParamsReadback* channel = grid->gridParamsReadbacks.allocateBackPointer();
    std::size_t length = std::strlen(name);
    // The length includes the terminator: "smoke" copies 6 bytes and sets size to 6. An empty name
    // copies just the terminator and is a valid key.
    channel->name.clear();
    channel->name.reserve(length + 1u);
    std::memcpy(channel->name.data, name, length + 1u);
    channel->name.size = length + 1u;
    channel->snapshots.clear();
    channel->gridParamsNamed = FlowGetGridParamsInterface()->createGridParamsNamed(channel->name.data);
    return channel;
}

// Keeps, in order, the snapshots the store may still deliver; the others become reusable.
void pruneSnapshots(GridGridParamsReadback* channel, FlowUint64 minActiveVersion)
{
    FlowUint64 kept = 0u;
    for (FlowUint64 i = 0u; i < channel->snapshots.size; i++)
    {
        if (channel->snapshots[i]->desc.version >= minActiveVersion)
        {
            // Swapping rather than overwriting keeps the dropped pointers in the slots past the
            // new size. With versions 3, 5, 4, 6 and a minimum of 5, the array becomes 5, 6, 4, 3
            // and kept is 2.
            std::swap(channel->snapshots[kept], channel->snapshots[i]);
            kept++;
        }
    }
    channel->snapshots.size = kept;
}

// True only if there is at least one record and every one is non-null and asks for the latest. A
// single record that wants the full history gives it to all channels.
bool onlyLatest(const ParamArray& records)
{
    bool all = records.count > 0u;
    for (FlowUint64 i = 0u; i < records.count; i++)
    {
        const FlowGridReadbackParams* rp = readbackAt(records, i);
        all = all && rp != nullptr && rp->onlyLatest;
    }
    return all;
}

// Gives a completed readback its own storage, so the published record no longer depends on the
// export's arrays.
void copyReadback(GridNanoVdbReadback* g, const FlowSparseNanoVdbExportReadback& source, FlowUint64 lastCompleted)
{
    g->readback = source;
    // With 10 as the last completed frame, a readback for frame 12 returns here, while one for
    // frame 10 goes on and is copied.
    if (lastCompleted < source.globalFrameCompleted)
    {
        return; // not complete yet: the export's own arrays stay named
    }
    FlowUint** arrays[8];
    FlowUint64* counts[8];
    readbackArrays(g->readback, arrays, counts);
    for (int c = 0; c < 8; c++)
    {
        // Longer arrays are cut to the limit, and the published count is lowered with them so that
        // it matches what was copied.
        FlowUint64 n = *counts[c] < kMaxReadbackWords ? *counts[c] : kMaxReadbackWords;
        g->arrays[c].clear();
        if (*arrays[c] == nullptr || n == 0u)
        {
            continue;
        }
        g->arrays[c].reserve(n);
        std::memcpy(g->arrays[c].data, *arrays[c], n * sizeof(FlowUint));
        g->arrays[c].size = n;
        *arrays[c] = g->arrays[c].data;
        *counts[c] = n;
    }
}

// Values worked out once per frame and given unchanged to each channel.
struct PublishFrame
{
    FlowUint numLocations;
    FlowUint maxLocations;
    double frameTime;
    float summedDeltaTime;
};

// Publishes one snapshot to one channel: find the store, read its versions, drop snapshots no
// longer needed, build the new one, then commit it. The snapshot and all it points to belong to
// the channel and must stay until its version falls below the store's minimum active version.
void publish(FlowContext* context, Grid* grid, const FlowGridReadbackParams& record, bool latestOnly,
             const FlowGridPinsNanoVdbExportOut& out, const PublishFrame& frame)
{
    FlowGridParamsInterface* store = FlowGetGridParamsInterface();
    // A null name counts as the empty name.
    GridGridParamsReadback* channel = findChannel(grid, record.gridParamsName != nullptr ? record.gridParamsName : "");
    FlowGridParams* params = store->mapGridParamsNamed(channel->gridParamsNamed);
    // Nothing has been allocated for this frame yet, so the channel simply skips it.
    if (params == nullptr)
    {
        return;
    }
    FlowUint64 stagingVersion = 0u;
    FlowUint64 minActiveVersion = 0u;
    store->getVersion(params, &stagingVersion, &minActiveVersion);
    // Must come before the new snapshot is allocated, so that a retired one can be used again.
    pruneSnapshots(channel, minActiveVersion);

    GridReadbackSnapshot* s = channel->snapshots.allocateBackPointer();
    s->typeSnapshots.clear();
    s->typeSnapshotObjects.clear();
    GridReadbackTypeSnapshot* t[3];
    for (GridReadbackTypeSnapshot*& ts : t)
    {
        ts = s->typeSnapshotObjects.allocateBackPointer();
        // Snapshot objects are reused, so instances left from an earlier version have to be
        // cleared before new ones are added.
        GridReadbackTypeSnapshot_reset(ts);
    }

    FlowGridReadbackData* d = t[0]->readbackDatas.allocateBackPointer();
    d->numLocations = frame.numLocations;
    d->maxLocations = frame.maxLocations;
    // Also the threshold copyReadback uses below, so the published frame number agrees with which
    // readbacks were copied.
    d->lastGlobalFrameCompleted = grid->contextInterface.getLastGlobalFrameCompleted(context);
    d->lastAbsoluteSimTimeCompleted = out.absoluteSimTimeCompleted;
    t[0]->instances.pushBack(d);

    // With three readbacks, latestOnly starts at index 2 and publishes one. The test for a count
    // above zero keeps the unsigned subtraction from wrapping.
    FlowUint64 firstReadback = latestOnly && out.readbackCount > 0u ? out.readbackCount - 1u : 0u;
    for (FlowUint64 i = firstReadback; i < out.readbackCount; i++)
    {
        GridNanoVdbReadback* g = t[1]->nanoVdbReadbacks.allocateBackPointer();
        copyReadback(g, out.readbacks[i], d->lastGlobalFrameCompleted);
        // Points at the record inside the snapshot, which copyReadback has redirected to the
        // snapshot's own arrays, not at the export's record.
        t[1]->instances.pushBack(&g->readback);
    }
    FlowUint64 firstInterop = latestOnly && out.interopCount > 0u ? out.interopCount - 1u : 0u;
    for (FlowUint64 i = firstInterop; i < out.interopCount; i++)
    {
        FlowSparseNanoVdbExportInterop* interop = t[2]->interops.allocateBackPointer();
        *interop = out.interops[i];
        t[2]->instances.pushBack(interop);
    }

    // The order must match t: index 0 holds the readback data, 1 the NanoVDB readbacks and 2 the
    // interops.
    const FlowReflectDataType* types[3] = {&FlowGridReadbackData_FlowReflectDataType,
                                           &FlowSparseNanoVdbExportReadback_FlowReflectDataType,
                                           &FlowSparseNanoVdbExportInterop_FlowReflectDataType};
    for (int i = 0; i < 3; i++)
    {
        // The instance arrays are complete by now, so their data pointers no longer move. All
        // three entries are present even when a type has no instances.
        s->typeSnapshots.pushBack({stagingVersion, types[i], t[i]->instances.data, t[i]->instances.size});
    }
    // Carries the staging version read above. pruneSnapshots later compares this version to decide
    // whether the snapshot can be reused.
    s->desc = FlowGridParamsDescSnapshot{stagingVersion, s->typeSnapshots.data, 3u,      frame.frameTime,
                                         frame.summedDeltaTime, 0u,            nullptr, 0u};
    store->commitParams(params, &s->desc);
}
} // namespace

// Runs the export first, since everything after it reads its output: the buffers are kept in grid
// variables, the render data is filled, and then each record is published.
void exportAndPublish(FlowContext* context, Grid* grid, const ParamArray& readbackRecords,
                      const FlowSparseParams& sparseParams, const SimulateStepResources& resources, double frameTime,
                      float summedDeltaTime)
{
    ParamArray records = readbackRecords;
    // Only the local copy is shortened. Records past the limit have no effect at all, neither on
    // the ring buffer counts nor on the onlyLatest decision.
    records.count = records.count < kMaxReadbackRecords ? records.count : kMaxReadbackRecords;
    FlowGridPinsNanoVdbExportOut out{};
    runExport(context, grid, records, resources, frameTime, &out);
    FlowBufferTransient* buffers[6] = {out.temperatureNanoVdb, out.fuelNanoVdb,     out.burnNanoVdb,
                                       out.smokeNanoVdb,       out.velocityNanoVdb, out.divergenceNanoVdb};
    FlowBufferVariable* variables[6] = {&grid->temperatureNanoVdb, &grid->fuelNanoVdb,     &grid->burnNanoVdb,
                                        &grid->smokeNanoVdb,       &grid->velocityNanoVdb, &grid->divergenceNanoVdb};
    for (int i = 0; i < 6; i++)
    {
        // Set on every frame, null buffers included, so a variable does not hold on to an older
        // frame's buffer.
        FlowBufferVariable_set(context, variables[i], buffers[i]);
    }
    offerRenderData(grid, records, out);

    PublishFrame frame{0u, 0u, frameTime, summedDeltaTime};
    // The location counts come from level 0. Without any level they stay zero, and publishing
    // still goes ahead.
    if (sparseParams.levelCount > 0u && sparseParams.levels != nullptr)
    {
        frame.numLocations = sparseParams.levels[0].numLocations;
        frame.maxLocations = sparseParams.levels[0].maxLocations;
    }
    bool latestOnly = onlyLatest(records);
    for (FlowUint64 i = 0u; i < records.count; i++)
    {
        const FlowGridReadbackParams* rp = readbackAt(records, i);
        if (rp != nullptr)
        {
            publish(context, grid, *rp, latestOnly, out, frame);
        }
    }
}

// Empties the four lists but keeps the object for reuse. The instances list points into the other
// three, so they have to be cleared together.
void GridReadbackTypeSnapshot_reset(GridReadbackTypeSnapshot* typeSnapshot)
{
    typeSnapshot->instances.clear();
    typeSnapshot->nanoVdbReadbacks.clear();
    typeSnapshot->interops.clear();
    typeSnapshot->readbackDatas.clear();
}

// Ends the stores of all channels. The channel objects stay in the grid's list, with their handle
// set to null.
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
        // The store is reached through its name handle, so it has to be mapped and reset before
        // that handle is destroyed.
        FlowGridParams* params = store->mapGridParamsNamed(channel->gridParamsNamed);
        if (params != nullptr)
        {
            store->resetParams(params);
        }
        store->destroyGridParamsNamed(channel->gridParamsNamed);
        // Makes a second call skip this channel instead of destroying the same handle twice.
        channel->gridParamsNamed = nullptr;
    }
}
} // namespace FlowGridSimple
