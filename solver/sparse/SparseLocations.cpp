// The location update: request diff, lifetimes, carry-over on rescale, compaction, slots, and
// the level and layer records of the committed layout.
#include "solver/sparse/SparseLayout.h"

#include "solver/sparse/SparseArrays.h"

#include <algorithm>

namespace FlowSparseDefault
{
namespace
{

// Carries the layout through the runner's void pointer. It lives on the stack of diffRequest,
// which works because a runner returns after its last task has finished.
struct DiffContext
{
    SparseLayout* layout;
};

// One task: mark active locations as requested, collect the rest in the task's own table.
void diffTask(FlowUint taskIdx, void* userdata)
{
    SparseLayout& layout = *static_cast<DiffContext*>(userdata)->layout;
    SparseDiffTask& task = *layout.diffTasks[taskIdx];
    for (FlowUint i = task.beginIdx; i < task.endIdx; i++)
    {
        const FlowInt4 location = task.locations[i];
        // Tasks look locations up in the shared table but push into their own, so locationTable
        // keeps its size and indices while the slices run.
        const FlowUint64 found = layout.locationTable.find(location);
        if (found != kFlowLocationHashTableInvalid)
        {
            // The index found is a position in locationTable.locations. diffRequest sizes the
            // flags to that array before any task starts, so the write stays in range.
            layout.locationRequested[found] = 1u;
        }
        else
        {
            task.table.push(location, 1u);
        }
    }
}

// Without a run callback the tasks execute one after another on the calling thread. In both cases
// the work is complete on return, and diffRequest relies on that when it reads the task tables.
void runTasks(const SparseTaskRunner& runner, FlowUint count, void (*task)(FlowUint, void*), void* userdata)
{
    if (runner.run != nullptr)
    {
        runner.run(runner.runnerData, count, task, userdata);
        return;
    }
    for (FlowUint i = 0u; i < count; i++)
    {
        task(i, userdata);
    }
}

// Step 2: old block size / new block size per layer; true when any layer changed.
bool computeLayerRescale(SparseLayout& layout)
{
    bool anyRescaled = false;
    flowArrayResize(layout.layerRescale, layout.layers.size);
    for (FlowUint64 i = 0u; i < layout.layers.size; i++)
    {
        const FlowFloat3 size = layout.layers[i].blockSizeWorld;
        const FlowUint old = findLayer(layout.oldLayers, layout.layers[i].layerAndLevel);
        // A layer with no old record is compared with its own size, so its ratio is 1 and its
        // appearance alone does not count as a rescale.
        const FlowFloat3 oldSize = old != ~0u ? layout.oldLayers[old].blockSizeWorld : size;
        // A ratio above 1 means the blocks shrank: an old size of 16 and a new size of 8 give 2,
        // so an old block spans two new ones along that axis.
        layout.layerRescale[i] = {oldSize.x / size.x, oldSize.y / size.y, oldSize.z / size.z};
        anyRescaled = anyRescaled || oldSize.x != size.x || oldSize.y != size.y || oldSize.z != size.z;
    }
    return anyRescaled;
}

// Step 3: every active block of a layer that keeps its content turns into the blocks that cover
// it at the new block size; the request follows them.
void carryOverRescaled(SparseLayout& layout, const FlowInt4* locations, FlowUint n)
{
    const FlowLocationHashTable& table = layout.locationTable;
    for (FlowUint64 b = 0u; b < table.locations.size; b++)
    {
        const FlowInt4 c = table.locations[b];
        const FlowUint li = findLayer(layout.layers, c.w);
        // Nothing is carried over for a layer that is gone or is to be cleared; its blocks live on
        // just where the request names them. simLayers is read with the index found in layers, so
        // both arrays must keep the same order.
        if (li == ~0u || layout.layers[li].forceClear != 0u || layout.simLayers[li].clearOnRescale != 0u)
        {
            continue;
        }
        const FlowFloat3 r = layout.layerRescale[li];
        // The ranges are half open, in block coordinates of the new size. The loops below emit
        // their product, so a block that shrinks on three axes turns into several entries.
        const FlowRescaleRange rx = FlowRescaleRange_of(c.x, r.x);
        const FlowRescaleRange ry = FlowRescaleRange_of(c.y, r.y);
        const FlowRescaleRange rz = FlowRescaleRange_of(c.z, r.z);
        for (int k = rz.begin; k < rz.end; k++)
        {
            for (int j = ry.begin; j < ry.end; j++)
            {
                for (int i = rx.begin; i < rx.end; i++)
                {
                    layout.rescaledLocations.pushBack({i, j, k, c.w});
                }
            }
        }
    }
    // The caller's request goes after the carried blocks. New locations are committed in this
    // order, so when the budget runs out the carried blocks win over freshly requested ones.
    for (FlowUint i = 0u; i < n; i++)
    {
        layout.rescaledLocations.pushBack(locations[i]);
    }
}

// Step 5: fills locationRequested and newLocationTable (new locations in first-request order).
void diffRequest(SparseLayout& layout, const FlowInt4* locations, FlowUint n, const SparseTaskRunner& runner)
{
    flowArrayResizeFill(layout.locationRequested, layout.locationTable.locations.size, 0u);
    layout.newLocationTable.reset();

    // Rounds up: 10000 locations make two tasks, 0 to 8192 and 8192 to 10000. An empty request
    // makes none, which leaves every active block unrequested.
    const FlowUint taskCount = (n + kSparseDiffTaskSize - 1u) / kSparseDiffTaskSize;
    layout.diffTasks.clear();
    for (FlowUint t = 0u; t < taskCount; t++)
    {
        // Each field is set again here, so a task brings nothing along from an earlier diff.
        SparseDiffTask* task = layout.diffTasks.allocateBackPointer();
        task->table.reset();
        task->beginIdx = t * kSparseDiffTaskSize;
        task->endIdx = std::min(n, (t + 1u) * kSparseDiffTaskSize);
        task->locations = locations;
    }
    DiffContext diff{&layout};
    runTasks(runner, taskCount, diffTask, &diff);

    // Merging in slice order on the calling thread makes the result independent of which task
    // finished first. That order later decides slots and who fits the budget.
    for (FlowUint t = 0u; t < taskCount; t++)
    {
        const FlowLocationHashTable& own = layout.diffTasks[t]->table;
        for (FlowUint64 i = 0u; i < own.locations.size; i++)
        {
            layout.newLocationTable.push(own.locations[i], 1u);
        }
    }
}

// Bit 0 of a mask says requested in this update; the bits above it count the remaining lifetime.
// With minLifetime 3, l2 is 6 and a requested block gets 7. Left unrequested, it has bit 0
// stripped before each step and goes 7, 5, 3, 1, 0, so the fourth such commit drops it. With
// minLifetime 0 the first one does.
FlowUint lifetimeStep(FlowUint mask, FlowUint l2)
{
    if (mask & 1u)
    {
        return l2 + 1u;
    }
    const FlowUint m = std::min(mask, l2);
    // The zero test keeps the unsigned subtraction from wrapping to a huge lifetime.
    return m == 0u ? 0u : m - 1u;
}

// Step 9: new active set, lifetimes, compaction and the sorted table.
void commitActiveSet(SparseLayout& layout, bool zeroMasks, FlowUint minLifetime)
{
    FlowLocationHashTable& table = layout.locationTable;
    const FlowUint l2 = 2u * minLifetime;
    for (FlowUint64 k = 0u; k < table.locations.size; k++)
    {
        // locationRequested matches the table by index, so this loop has to run before the new
        // locations are pushed. With zeroMasks the old lifetimes are dropped, and old blocks that
        // the carried-over request does not name disappear at once instead of lingering at the
        // wrong size.
        table.masks[k] = (zeroMasks ? 0u : (table.masks[k] & ~1u)) | layout.locationRequested[k];
    }
    for (FlowUint64 i = 0u; i < layout.newLocationTable.locations.size; i++)
    {
        table.push(layout.newLocationTable.locations[i], 1u);
    }
    for (FlowUint64 k = 0u; k < table.masks.size; k++)
    {
        table.masks[k] = lifetimeStep(table.masks[k], l2);
    }
    // Compaction: blocks already active come first and so win at the capacity limit.
    FlowUint64 kept = 0u;
    // Works in place, since kept is at most k and no unread entry is overwritten. A requested
    // block cut off by the budget is missing from the table, so the next diff reports it as new
    // again.
    for (FlowUint64 k = 0u; k < table.locations.size && kept < layout.maxLocations; k++)
    {
        if (table.masks[k] != 0u)
        {
            table.locations[kept] = table.locations[k];
            table.masks[kept] = table.masks[k];
            kept++;
        }
    }
    // From here until rebuildTable the lookup structure still describes the old set, so find must
    // not be used in between.
    table.locations.size = kept;
    table.masks.size = kept;

    // Picks the smallest table of 8^bits entries that holds the kept blocks: 64 blocks give 2
    // bits, 100 give 3 (512 entries), and none or one gives 0. The 64-bit shift keeps the
    // comparison from overflowing early.
    FlowUint bits = 0u;
    if (kept >= 2u)
    {
        bits = 1u;
        while ((FlowUint64(1) << (3u * bits)) < kept)
        {
            bits++;
        }
    }
    table.setTableDimBits(bits);
    table.rebuildTable();
    // Sorting fixes the final block indices. assignSlots, buildLayers and the new list refer to
    // blocks by table position, so they have to come afterwards.
    table.sort();
    table.computeStats();
}

// Steps 10 and 11: blocks keep their slots; the others take the lowest free slot.
void assignSlots(SparseLayout& layout, FlowUint minLifetime)
{
    FlowLocationHashTable& table = layout.locationTable;
    const FlowUint64 count = table.locations.size;
    // Packed slot coordinates use ten bits per axis, bits 0 to 29, so the marker in bit 30 cannot
    // be mistaken for a slot.
    flowArrayResizeFill(layout.allocations, count, kSparseNoSlot);
    layout.freeSlots.clear();
    for (FlowUint s = 0u; s < layout.slotActive.size; s++)
    {
        if (layout.slotActive[s])
        {
            const FlowUint64 i = table.find(layout.slotLocations[s]);
            if (i < count)
            {
                // The value depends on the current pool dimensions, so maxPoolDim must be updated
                // before this runs.
                layout.allocations[i] = computeAllocationValue(layout, s);
            }
            else
            {
                layout.slotActive[s] = 0u;
            }
        }
        // Tested again rather than in an else, so that a slot released just above can be handed
        // out in this same pass. Walking upwards leaves freeSlots in ascending order.
        if (!layout.slotActive[s])
        {
            layout.freeSlots.pushBack(s);
        }
    }
    layout.newList.clear();
    FlowUint64 nextFree = 0u;
    for (FlowUint64 i = 0u; i < count; i++)
    {
        if ((layout.allocations[i] & kSparseNoSlot) == 0u)
        {
            continue;
        }
        FlowUint slot;
        if (nextFree < layout.freeSlots.size)
        {
            slot = layout.freeSlots[nextFree++];
        }
        else
        {
            // With no free slot left, the slot arrays grow by one, which keeps slot numbers dense
            // from 0. After a pool change both arrays are empty and all blocks get their slots
            // this way.
            slot = FlowUint(layout.slotActive.size);
            layout.slotActive.pushBack(0u);
            layout.slotLocations.pushBack({});
        }
        layout.slotActive[slot] = 1u;
        layout.slotLocations[slot] = table.locations[i];
        layout.allocations[i] = computeAllocationValue(layout, slot);
        // The list holds table indices, not slots. It includes blocks that were already active but
        // lost their slot to a pool change.
        layout.newList.pushBack(FlowUint(i));
        // Same value as a requested block gets in lifetimeStep. For an unrequested block that
        // merely changed slot, this restarts its lifetime.
        table.masks[i] = 2u * minLifetime + 1u;
    }
}

// Step 13: one addressing record per block level.
void buildLevels(SparseLayout& layout)
{
    const FlowLocationHashTable& table = layout.locationTable;
    const FlowUint n = FlowUint(table.locations.size);
    const SparseTableOffsets o = computeTableOffsets(table.tableDim3, n, layout.levelCount);
    flowArrayResize(layout.levels, layout.levelCount);
    for (FlowUint j = 0u; j < layout.levelCount; j++)
    {
        // Each level halves the block on every axis. levelCount is the smallest bit count, so no
        // axis falls below one bit: bits 5, 4, 4 give four levels, from 32 x 16 x 16 down to 4 x 2
        // x 2.
        const FlowUint3 bits = {layout.baseBlockDimBits.x - j, layout.baseBlockDimBits.y - j,
                                layout.baseBlockDimBits.z - j};
        FlowSparseLevelParams& p = layout.levels[j];
        p = {};
        p.blockDimLessOne = {(1u << bits.x) - 1u, (1u << bits.y) - 1u, (1u << bits.z) - 1u};
        p.threadsPerBlock = 1u << (bits.x + bits.y + bits.z);
        p.blockDimBits = bits;
        p.numLocations = n;
        p.tableDimLessOne = {table.tableDimLessOne, table.tableDimLessOne, table.tableDimLessOne};
        p.tableDim3 = table.tableDim3;
        p.tableDimBits_x = table.tableDimBits;
        p.tableDimBits_xy = 2u * table.tableDimBits;
        p.tableDimBits_z = table.tableDimBits;
        p.locationOffset = o.locationOffset;
        p.allocationOffset = o.allocationOffset;
        p.newListOffset = o.newListOffset;
        // The levels' tables follow one another, n words per level here and 32 * n words per level
        // for the local one below.
        p.blockLevelOffsetGlobal = o.blockLevelOffsetGlobal0 + j * n;
        p.blockLevelOffsetLocal = o.blockLevelOffsetLocal0 + j * 32u * n;
        p.layerParamIdxOffset = o.layerParamIdxOffset;
        p.numLayers = FlowUint(layout.layers.size);
        // The two extra cells per axis are the aprons, one on each side of a block. With 16 slots
        // and 5 bits the width is 16 * 34 = 544 cells. Slot counts are the same on all levels;
        // only the block shrinks.
        p.dim = {layout.maxPoolDim.x * ((1u << bits.x) + 2u), layout.maxPoolDim.y * ((1u << bits.y) + 2u),
                 layout.maxPoolDim.z * ((1u << bits.z) + 2u)};
        p.maxLocations = layout.maxLocations;
        p.dimInv = {1.f / float(p.dim.x), 1.f / float(p.dim.y), 1.f / float(p.dim.z)};
        p.numNewLocations = FlowUint(layout.newList.size);
        p.globalLocationMin = table.locationMin;
        p.globalLocationMax = table.locationMax;
    }
    layout.uploadSizeInBytes = 4u * o.uploadWords;
    layout.tableSizeInBytes = 4u * o.tableWords;
}

// Steps 14 and 15: per-layer block counts, layer index per block and layer bounds.
void buildLayers(SparseLayout& layout)
{
    const FlowLocationHashTable& table = layout.locationTable;
    flowArrayResize(layout.layerParamIdx, table.locations.size);
    for (FlowSparseLayerParams& l : layout.layers)
    {
        l.numLocations = 0u;
        l.locationMin = {};
        l.locationMax = {};
    }
    for (FlowUint64 i = 0u; i < table.locations.size; i++)
    {
        const FlowInt4 loc = table.locations[i];
        const FlowUint li = findLayer(layout.layers, loc.w);
        // A block whose layer is gone still needs a valid index, so it gets 0, but it is left out
        // of the counts and bounds.
        layout.layerParamIdx[i] = li != ~0u ? li : 0u;
        if (li == ~0u)
        {
            continue;
        }
        FlowSparseLayerParams& l = layout.layers[li];
        l.numLocations++;
        // Both w values at zero mean that no block has been seen yet. The first block sets the
        // maximum to w + 1, so the two cannot both be zero afterwards, even for w = 0 or w = -1.
        if (l.locationMin.w == 0 && l.locationMax.w == 0)
        {
            l.locationMin = loc;
            l.locationMax = {loc.x + 1, loc.y + 1, loc.z + 1, loc.w + 1};
        }
        else
        {
            l.locationMin = {std::min(l.locationMin.x, loc.x), std::min(l.locationMin.y, loc.y),
                             std::min(l.locationMin.z, loc.z), std::min(l.locationMin.w, loc.w)};
            l.locationMax = {std::max(l.locationMax.x, loc.x + 1), std::max(l.locationMax.y, loc.y + 1),
                             std::max(l.locationMax.z, loc.z + 1), std::max(l.locationMax.w, loc.w + 1)};
        }
    }
    for (FlowSparseLayerParams& l : layout.layers)
    {
        const FlowFloat3 s = l.blockSizeWorld;
        // The maximum is exclusive, so blocks -1 to 2 of size 16 span -16 to 48. A layer without
        // blocks gets zero bounds.
        l.worldMin = {s.x * float(l.locationMin.x), s.y * float(l.locationMin.y), s.z * float(l.locationMin.z)};
        l.worldMax = {s.x * float(l.locationMax.x), s.y * float(l.locationMax.y), s.z * float(l.locationMax.z)};
    }
}

// Must follow the sort in commitActiveSet, because the ranges index the sorted locations.
void buildBucketRanges(SparseLayout& layout)
{
    const FlowLocationHashTable& table = layout.locationTable;
    flowArrayResize(layout.bucketRanges, table.buckets.size);
    for (FlowUint64 b = 0u; b < table.buckets.size; b++)
    {
        layout.bucketRanges[b] = {FlowUint(table.buckets[b].beginIdx), FlowUint(table.buckets[b].endIdx)};
    }
}

} // namespace

void updateLocationsInternal(SparseLayout& layout, FlowUint64 updateId, const FlowInt4* locations,
                             FlowUint numLocations, FlowUint3 baseBlockDimBits, FlowUint minLifetime, bool isTest,
                             FlowUint* outNumLocations, FlowUint* outMaxLocations, const SparseTaskRunner& runner)
{
    // Step 1.
    layout.baseBlockDimBits = baseBlockDimBits;
    // Zero bits on any axis give no levels, and buildLevels then writes no records.
    layout.levelCount = (baseBlockDimBits.x && baseBlockDimBits.y && baseBlockDimBits.z)
                            ? std::min({baseBlockDimBits.x, baseBlockDimBits.y, baseBlockDimBits.z})
                            : 0u;
    // Both arrays are scratch for this call; carryOverRescaled appends, so leftovers would be
    // requested again.
    layout.layerRescale.clear();
    layout.rescaledLocations.clear();

    // Steps 2 and 3.
    const bool anyRescaled = computeLayerRescale(layout);
    bool zeroMasks = false;
    if (minLifetime != 0u && anyRescaled)
    {
        carryOverRescaled(layout, locations, numLocations);
        // The request now points into the layout's own array, which must stay untouched until the
        // diff is done.
        locations = layout.rescaledLocations.data;
        numLocations = FlowUint(layout.rescaledLocations.size);
        zeroMasks = true;
    }
    const bool removeAllUnrequested = anyRescaled;

    // Step 4.
    const FlowUint3 pool = computePoolDim(layout.maxLocations, baseBlockDimBits, layout.allowWidePool);
    // A pending reset counts as a pool change even if the dimensions match, so the slots are
    // handed out afresh.
    const bool poolChanged = layout.resetPending || pool.x != layout.maxPoolDim.x || pool.y != layout.maxPoolDim.y ||
                             pool.z != layout.maxPoolDim.z;

    // Steps 5 and 6.
    diffRequest(layout, locations, numLocations, runner);
    FlowUint removed = 0u;
    bool anyUnrequested = false;
    for (FlowUint64 k = 0u; k < layout.locationRequested.size; k++)
    {
        if (layout.locationRequested[k] == 0u)
        {
            anyUnrequested = true;
            // Predicts lifetimeStep without changing the masks: with minLifetime 3, a mask of 1
            // becomes 0 and the block will go, while 3 becomes 2 and it stays. The count ignores
            // the budget, so the reported number can exceed maxLocations.
            const FlowUint life = std::min(layout.locationTable.masks[k] & ~1u, 2u * minLifetime);
            removed += (removeAllUnrequested || life == 0u) ? 1u : 0u;
        }
    }

    // Step 7.
    if (isTest)
    {
        if (outNumLocations != nullptr)
        {
            *outNumLocations = FlowUint(layout.locationTable.locations.size + layout.newLocationTable.locations.size) -
                               removed;
            if (outMaxLocations != nullptr)
            {
                *outMaxLocations = layout.maxLocations;
            }
        }
        return;
    }

    // Step 8. A non-empty new-block list also forces a commit: otherwise a list left by a commit
    // that gave only already-active blocks new slots would be cleared again every frame.
    layout.locationsUpdateId = updateId;
    // Unrequested blocks force a commit because their lifetimes count down there. When nothing
    // here holds, the table, slots and layout version stay as they are.
    const bool changed = layout.firstUpdate || layout.resetPending || poolChanged ||
                         layout.newLocationTable.locations.size != 0u || layout.lastNewLocationCount != 0u ||
                         anyUnrequested || layout.newList.size != 0u;
    if (changed)
    {
        // Copied before commitActiveSet and assignSlots overwrite both arrays. The two match by
        // index, and the version is taken before it is raised.
        flowArrayCopy(layout.previousLocations, layout.locationTable.locations);
        flowArrayCopy(layout.previousAllocations, layout.allocations);
        layout.previousVersion = layout.layoutVersion;
        if (poolChanged)
        {
            layout.maxPoolDim = pool;
            layout.poolDimXY = pool.x * pool.y;
            layout.poolCapacity = pool.x * pool.y * pool.z;
            // Slot numbers map to other coordinates in a pool of another shape, so the old
            // assignments are dropped and each block is placed again as new.
            layout.slotLocations.clear();
            layout.slotActive.clear();
            layout.slotLocations.reserve(layout.poolCapacity);
            layout.slotActive.reserve(layout.poolCapacity);
        }
        layout.layoutVersion++;
        layout.firstUpdate = 0u;
        layout.lastNewLocationCount = layout.newLocationTable.locations.size;
        commitActiveSet(layout, zeroMasks, minLifetime);
        assignSlots(layout, minLifetime);
    }

    // Steps 12 to 16: rebuilt every time, since updateLayers replaced levels and layers.
    buildBucketRanges(layout);
    buildLevels(layout);
    buildLayers(layout);
    // Cleared at the very end and not on the test path, so a test run leaves a pending reset for
    // the real update.
    layout.resetPending = 0u;
}

} // namespace FlowSparseDefault
