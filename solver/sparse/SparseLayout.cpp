// Layer records, level addressing, pool sizing and the layout view of the sparse grid.
#include "solver/sparse/SparseLayout.h"

#include "solver/sparse/SparseArrays.h"

namespace FlowSparseDefault
{

// Works out where sparse grid data lives: the word offsets of the table, the slots of the block
// pool and the layer records of the current frame. layoutUpdateLayers opens a frame by saving the
// old layers, levels and layout version, and layoutMoveRuns later relies on that version to tell
// whether blocks changed slots. Slots are packed by computeAllocationValue, and the run merging in
// layoutMoveRuns depends on that packing. layoutReset only leaves a request, which the next layer
// update applies. The two getters hand out views of the layout's own arrays.
SparseTableOffsets computeTableOffsets(FlowUint tableDim3, FlowUint numLocations, FlowUint levelCount)
{
    const FlowUint n = numLocations;
    SparseTableOffsets o{};
    // The sections follow one another, so each offset builds on the one before. Locations take
    // four words each, while the layer index, allocation and new list take one word per location.
    o.locationOffset = sparseAlign32(2u * tableDim3);
    o.layerParamIdxOffset = sparseAlign32(o.locationOffset + 4u * n);
    o.allocationOffset = sparseAlign32(o.layerParamIdxOffset + n);
    o.newListOffset = sparseAlign32(o.allocationOffset + n);
    o.uploadWords = sparseAlign32(o.newListOffset + n);
    // The block level data begins where the uploaded words end. For 100 locations and 2 levels the
    // global part needs 200 words and the local part 6400.
    o.blockLevelOffsetGlobal0 = o.uploadWords;
    o.blockLevelOffsetLocal0 = sparseAlign32(o.uploadWords + levelCount * n);
    o.tableWords = o.blockLevelOffsetLocal0 + 32u * n * levelCount;
    return o;
}

// Unrolls a linear slot with x fastest, then y, then z, and packs the coordinates 10 bits apart.
// With maxPoolDim (4,3,2), slot 17 becomes x 1, y 1, z 1, packed as 1 + 1024 + 1048576 = 1049601.
// x and y must stay below 1024 or they spill into the next field.
FlowUint computeAllocationValue(const SparseLayout& layout, FlowUint slot)
{
    // A zero divisor leaves the operand unchanged (s mod 0 = s, s div 0 = 0).
    auto mod = [](FlowUint a, FlowUint b) { return b != 0u ? a % b : a; };
    auto div = [](FlowUint a, FlowUint b) { return b != 0u ? a / b : 0u; };
    const FlowUint3 d = layout.maxPoolDim;
    const FlowUint x = mod(slot, d.x);
    const FlowUint y = mod(div(slot, d.x), d.y);
    const FlowUint z = mod(div(slot, d.x * d.y), d.z);
    return x | (y << 10u) | (z << 20u);
}

FlowUint3 computePoolDim(FlowUint maxLocations, FlowUint3 bits, FlowUint allowWidePool)
{
    FlowUint x = 1u;
    FlowUint y = 1u;
    FlowUint z = 1u;
    // Each block occupies its own size plus two apron texels per axis. With bits.x 5 that is 34
    // texels, so 60 blocks fit in 2048 and 120 in 4096.
    const FlowUint limX = (allowWidePool ? 4096u : 2048u) / ((1u << bits.x) + 2u);
    const FlowUint limY = 2048u / ((1u << bits.y) + 2u);
    const FlowUint limZ = 2048u / ((1u << bits.z) + 2u);
    if (maxLocations >= 2u)
    {
        // The 64-bit product keeps the comparison from wrapping. Growth stays near a cube, because
        // an axis waits while a later one is shorter and can still grow. For 5 locations it goes
        // (1,1,1), (2,1,1), (2,2,1), (2,2,2) and stops at 8 slots.
        while (FlowUint64(x) * y * z < maxLocations)
        {
            const bool canY = y + 1u <= limY;
            const bool canZ = z + 1u <= limZ;
            if (x + 1u <= limX && !(y < x && canY) && !(z < x && canZ))
            {
                x++;
            }
            else if (canY && !(z < y && canZ))
            {
                y++;
            }
            else if (canZ)
            {
                z++;
            }
            else
            {
                break; // every axis at its limit: the pool stays below maxLocations
            }
        }
    }
    return {x, y, z};
}

namespace
{
// See SparseMoveFace; lookup holds the old blocks, oldAllocations their slots.
template <class Follows>
void moveFaces(const SparseLayout& layout, const FlowLocationHashTable& lookup,
               const FlowArray<FlowUint>& oldAllocations, Follows follows, FlowArray<SparseMoveFace>& faces)
{
    const FlowArray<FlowInt4>& locations = layout.locationTable.locations;
    for (FlowUint face = 0u; face < 6u; face++)
    {
        // Faces are numbered -x, +x, -y, +y, -z, +z. Face 3 is odd and 3 / 2 is 1, so its
        // direction is (0,1,0).
        const int step = (face & 1u) != 0u ? 1 : -1;
        const FlowInt4 dir = {face / 2u == 0u ? step : 0, face / 2u == 1u ? step : 0, face / 2u == 2u ? step : 0, 0};
        const FlowUint64 first = faces.size;
        for (FlowUint64 i = 0u; i < locations.size && i < layout.allocations.size; i++)
        {
            const FlowInt4 b = locations[i];
            const FlowInt4 n = {b.x + dir.x, b.y + dir.y, b.z + dir.z, b.w};
            const FlowUint64 old = lookup.find(n);
            // The neighbour has to be live in both layouts, since its old texels fill the apron of
            // block b. Hence from is the neighbour's old slot, while to is the new slot of b
            // itself.
            if (old >= oldAllocations.size || layout.locationTable.find(n) >= locations.size)
            {
                continue;
            }
            const FlowUint from = oldAllocations[old];
            const FlowUint to = layout.allocations[i];
            // Faces across x are never merged: they are thin along x, the axis on which runs grow.
            // Comparing with first stops a run from continuing one of the previous direction.
            if (face >= 2u && faces.size > first)
            {
                SparseMoveFace& last = faces[faces.size - 1u];
                if (follows(last.from, last.count, from) && follows(last.to, last.count, to))
                {
                    last.count++;
                    continue;
                }
            }
            faces.pushBack({from, to, 1u, face});
        }
    }
}
} // namespace

// Lists the copies that carry blocks from their old slots to their new ones, as {from, to, count}
// runs, and then the apron faces. On false both lists are empty and the caller needs another way
// to move the data.
bool layoutMoveRuns(const SparseLayout& layout, FlowLocationHashTable& lookup, FlowArray<FlowUint3>& runs,
                    FlowArray<SparseMoveFace>& faces)
{
    runs.clear();
    faces.clear();
    const FlowArray<FlowInt4>& locations = layout.locationTable.locations;
    const bool committed = layout.layoutVersion != layout.frameStartLayoutVersion;
    // The saved previous layout is usable only if it is the one the frame started with. If it is
    // some other version, its slots do not describe the data from the start of the frame.
    if (committed && layout.previousVersion != layout.frameStartLayoutVersion)
    {
        return false;
    }
    // Without a commit this frame the layout is its own predecessor, so each block maps to the
    // slot it already has.
    const FlowArray<FlowInt4>& oldLocations = committed ? layout.previousLocations : locations;
    const FlowArray<FlowUint>& oldAllocations = committed ? layout.previousAllocations : layout.allocations;
    lookup.reset();
    for (const FlowInt4& location : oldLocations)
    {
        // The index that find returns is used on oldAllocations, so locations must be pushed in
        // their stored order.
        lookup.push(location, 1u);
    }
    // Slot x sits in the low 10 bits: a run grows while both slots step by one in x alone.
    auto follows = [](FlowUint first, FlowUint count, FlowUint next) {
        // The upper bits hold y and z and must match exactly. A run starting at x 5, y 2 (2053)
        // with count 3 accepts only x 8, y 2 (2056) next.
        return (next & ~1023u) == (first & ~1023u) && (next & 1023u) == (first & 1023u) + count;
    };
    for (FlowUint64 i = 0u; i < locations.size && i < layout.allocations.size; i++)
    {
        const FlowUint64 old = lookup.find(locations[i]);
        // A block that was not in the old layout has nothing to copy and is left out of the runs.
        if (old >= oldAllocations.size)
        {
            continue;
        }
        const FlowUint from = oldAllocations[old];
        const FlowUint to = layout.allocations[i];
        if (runs.size != 0u)
        {
            FlowUint3& run = runs[runs.size - 1u];
            // Only the latest run can grow, so the merging depends on location order. Old slots 4,
            // 5, 6 going to 9, 10, 11 in that order become the single run {4, 9, 3}.
            if (follows(run.x, run.z, from) && follows(run.y, run.z, to))
            {
                run.z++;
                continue;
            }
        }
        runs.pushBack({from, to, 1u});
    }
    moveFaces(layout, lookup, oldAllocations, follows, faces);
    return true;
}

// Maps a format number to its channel count, with 0 for numbers outside the table, such as 0 or
// 46.
FlowUint formatChannelCount(FlowUint format)
{
    struct Range
    {
        FlowUint first, last, channels;
    };
    // Both ends of a range are inclusive, and the ranges cover 1 to 45 without gaps or overlaps.
    // Format 29 falls in {28, 30, 1} and has one channel.
    static constexpr Range kRanges[] = {{1, 3, 4},   {4, 6, 3},   {7, 11, 4},  {12, 14, 2}, {15, 16, 4}, {17, 17, 3},
                                        {18, 22, 4}, {23, 27, 2}, {28, 30, 1}, {31, 34, 2}, {35, 43, 1}, {44, 45, 4}};
    for (const Range& r : kRanges)
    {
        if (format >= r.first && format <= r.last)
        {
            return r.channels;
        }
    }
    return 0u;
}

// Linear search in which the first match wins. A miss gives ~0u, which callers must check before
// indexing.
FlowUint findLayer(const FlowArray<FlowSparseLayerParams>& layers, int layerAndLevel)
{
    for (FlowUint64 i = 0u; i < layers.size; i++)
    {
        if (layers[i].layerAndLevel == layerAndLevel)
        {
            return FlowUint(i);
        }
    }
    return ~0u;
}

void layoutUpdateLayers(SparseLayout& layout, FlowUint64 updateId, const FlowSparseUpdateLayerParams* records,
                        FlowUint count)
{
    // Only the first call with a new updateId takes the snapshot. Repeating it for the same id
    // would overwrite the previous frame's layers with this frame's.
    if (updateId != layout.layersUpdateId)
    {
        // A new frame: keep the previous frame's layout for rescaling and migration.
        layout.layersUpdateId = updateId;
        flowArrayCopy(layout.oldLayers, layout.layers);
        flowArrayCopy(layout.oldLevels, layout.levels);
        layout.frameStartLayoutVersion = layout.layoutVersion;
    }
    if (layout.resetPending)
    {
        // The new capacity is taken here but resetPending stays set, so the records built below
        // carry it as gridReset.
        layout.maxLocations = layout.resetMaxLocations;
    }
    flowArrayResize(layout.layers, count);
    flowArrayResize(layout.simLayers, count);
    for (FlowUint i = 0u; i < count; i++)
    {
        const FlowSparseUpdateLayerParams& r = records[i];
        FlowSparseLayerParams& l = layout.layers[i];
        // Clearing the record also drops its deltaTime, so layoutUpdateLayerDeltaTimes has to run
        // after this function.
        l = {};
        l.blockSizeWorld = r.blockSizeWorld;
        l.blockVolumeWorld = r.blockSizeWorld.y * r.blockSizeWorld.x * r.blockSizeWorld.z;
        // Block sizes must be non-zero on each axis, or the inverse becomes infinite.
        l.blockSizeWorldInv = {1.f / r.blockSizeWorld.x, 1.f / r.blockSizeWorld.y, 1.f / r.blockSizeWorld.z};
        l.layerAndLevel = FlowSparse_layerAndLevel(r.layer, r.level);
        l.locationMin = {0, 0, 0, r.layer};
        l.locationMax = {0, 0, 0, r.layer};
        l.forceClear = r.forceClear;
        // A forced clear also disables emitters, whatever the caller asked for them.
        l.forceDisableEmitters = (r.forceClear != 0u || r.forceDisableEmitters != 0u) ? 1u : 0u;
        l.forceDisableCoreSimulation = r.forceDisableCoreSimulation;
        l.gridReset = layout.resetPending;
        layout.simLayers[i] = {r.clearOnRescale, r.densityCellSize};
    }
    // The real level records come with the next committed location update.
    flowArrayResize(layout.levels, 1u);
    layout.levels[0] = {};
    layout.levels[0].maxLocations = layout.maxLocations;
}

void layoutUpdateLayerDeltaTimes(SparseLayout& layout, const float* deltaTimes, FlowUint64 count)
{
    for (FlowUint64 i = 0u; i < layout.layers.size; i++)
    {
        // Layers beyond count, or all of them when deltaTimes is null, get a time step of 0.
        layout.layers[i].deltaTime = (deltaTimes != nullptr && i < count) ? deltaTimes[i] : 0.f;
    }
}

// Takes effect at the next layoutUpdateLayers. A later call before then replaces the requested
// capacity.
void layoutReset(SparseLayout& layout, FlowUint maxLocations)
{
    layout.resetMaxLocations = maxLocations;
    layout.resetPending = 1u;
}

void layoutGetParams(SparseLayout& layout, FlowSparseParams* out)
{
    if (out == nullptr)
    {
        return;
    }
    // These pointers are borrowed from the layout, so fetch them again after any call that resizes
    // or rebuilds its arrays.
    out->layers = layout.layers.data;
    out->layerCount = FlowUint(layout.layers.size);
    out->levels = layout.levels.data;
    out->levelCount = FlowUint(layout.levels.size);
    out->locations = layout.locationTable.locations.data;
    out->locationCount = layout.locationTable.locations.size;
    out->bucketRanges = layout.bucketRanges.data;
    out->bucketRangeCount = layout.bucketRanges.size;
}

void layoutGetSimParams(SparseLayout& layout, FlowSparseSimParams* out)
{
    if (out == nullptr)
    {
        return;
    }
    layoutGetParams(layout, &out->sparseParams);
    out->simLayers = layout.simLayers.data;
    // simLayers is resized together with layers, so one index serves both arrays.
    out->layerCount = FlowUint(layout.simLayers.size);
}

} // namespace FlowSparseDefault
