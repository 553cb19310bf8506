// The block layout of a frame: the allocation operators say where blocks are needed and, when a
// layer asks for it, the cell size grows or shrinks in steps of 2^(1/3) until the blocks fit.
#include "solver/grid/GridFrame.h"

namespace FlowGridSimple
{
namespace
{
// Finds the blocks a frame needs by running the allocation operators, collecting their locations
// and asking the sparse interface how many are needed and how many it can hold. With automatic
// cell size, layOutBlocks repeats this with a changed grid->autoCellSizeStep until the blocks fit.
// The step, the history of counts per step and the shrink counter persist in the grid between
// frames, while Search lasts for one call. The sparse layer records must already be filled, since
// each round only rescales their block sizes.
constexpr FlowUint kShrinkTestFrames = 121u;
// Doubling stops here, so the change size cannot overflow 32 bits however many rounds the search
// takes.
constexpr FlowUint kMaxChangeSize = 1u << 29;

void appendLocations(Grid* grid, const FlowGridPinsAllocateOut& out)
{
    if (out.locations == nullptr)
    {
        return;
    }
    // The list is cleared before each run and grows only here, so its size never passes the cap
    // and the subtraction cannot wrap. Locations beyond the cap are dropped.
    FlowUint64 room = kMaxAllocationLocations - grid->allocationLocations.size;
    FlowUint64 count = out.locationCount < room ? out.locationCount : room;
    grid->allocationLocations.reserve(grid->allocationLocations.size + count);
    for (FlowUint64 i = 0u; i < count; i++)
    {
        grid->allocationLocations.pushBack(out.locations[i]);
    }
}

// One row per emitter allocator; the flags select the optional inputs it gets, and a null feedback
// means its feedback is not kept.
struct AllocateCall
{
    GridOpSlot slot;
    const ParamArray* params;
    bool collisionLayers;
    bool blockBits;
    FlowGridOpFeedback* feedback;
};

void runAllocators(FlowContext* context, Grid* grid, const FrameParams& params, const FlowSparseSimParams& sim,
                   float deltaTime, FlowUint3 bits, LayoutResult* result)
{
    // layOutBlocks may run the allocators several times a frame, and each run has to start from an
    // empty list.
    grid->allocationLocations.clear();

    FlowGridPinsSummaryAllocateIn summaryIn{};
    summaryIn.contextInterface = &grid->contextInterface;
    summaryIn.context = context;
    summaryIn.sparseSimParams = sim;
    summaryIn.params = grid->summaryAllocateParams.data;
    summaryIn.paramCount = grid->summaryAllocateParams.size;
    // Zeroed because executeOp leaves it untouched when the slot has no operator; the null
    // locations then add nothing.
    FlowGridPinsAllocateOut summaryOut{};
    executeOp(grid, eOp_SummaryAllocate, &FlowGridPinsSummaryAllocateIn_FlowReflectDataType, &summaryIn,
              &FlowGridPinsAllocateOut_FlowReflectDataType, &summaryOut);
    result->summaryFeedback = summaryOut.feedback;
    appendLocations(grid, summaryOut);

    // The row order is also the order of the locations, so at the cap the later emitters lose
    // theirs first.
    const AllocateCall calls[] = {
        {eOp_EmitterSphereAllocate, &params.emitterSphere, false, false, nullptr},
        {eOp_EmitterBoxAllocate, &params.emitterBox, true, false, nullptr},
        {eOp_EmitterPointAllocate, &params.emitterPoint, false, true, &result->pointFeedback},
        {eOp_EmitterMeshAllocate, &params.emitterMesh, true, true, &result->meshFeedback},
        {eOp_EmitterTextureAllocate, &params.emitterTexture, false, false, nullptr},
        {eOp_EmitterNanoVdbAllocate, &params.emitterNanoVdb, false, false, &result->nanoVdbFeedback},
    };
    for (const AllocateCall& call : calls)
    {
        FlowGridPinsEmitterAllocateIn in{};
        in.contextInterface = &grid->contextInterface;
        in.context = context;
        in.sparseParams = sim.sparseParams;
        in.sparseSimParams = sim;
        in.deltaTime = deltaTime;
        in.params = call.params->instances;
        in.paramCount = call.params->count;
        if (call.collisionLayers)
        {
            in.physicsCollisionLayers = grid->physicsCollisionLayers.data;
            in.physicsCollisionLayerCount = grid->physicsCollisionLayers.size;
        }
        if (call.blockBits)
        {
            in.baseBlockDimBits = bits;
        }
        // Point and NanoVDB emitters refer to data in further parameter arrays, which are passed
        // only to them.
        if (call.slot == eOp_EmitterPointAllocate)
        {
            in.pointsParams = params.points.instances;
            in.pointsParamCount = params.points.count;
        }
        if (call.slot == eOp_EmitterNanoVdbAllocate)
        {
            in.volumeParams = params.volumes.instances;
            in.volumeParamCount = params.volumes.count;
            in.nanoVdbAssetParams = params.nanoVdbAssets.instances;
            in.nanoVdbAssetParamCount = params.nanoVdbAssets.count;
        }
        FlowGridPinsAllocateOut out{};
        executeOp(grid, call.slot, &FlowGridPinsEmitterAllocateIn_FlowReflectDataType, &in,
                  &FlowGridPinsAllocateOut_FlowReflectDataType, &out);
        if (call.feedback != nullptr)
        {
            *call.feedback = out.feedback;
        }
        appendLocations(grid, out);
    }
}

// Keeps one location count per step tried, which tryShrink later uses to avoid steps known to be
// too small.
void recordHistory(Grid* grid, FlowUint needed)
{
    for (const AutoCellSizeEntry& e : grid->autoCellSizeHistory)
    {
        if (e.step == grid->autoCellSizeStep)
        {
            if (e.locationCount == needed)
            {
                return;
            }
            // A different count at the same step means the scene has changed, so the counts of all
            // other steps are stale too. With steps 3 and 2 recorded at 900 and 1500, a count of
            // 950 at step 3 leaves only that new pair.
            grid->autoCellSizeHistory.clear();
            break;
        }
    }
    grid->autoCellSizeHistory.pushBack({grid->autoCellSizeStep, needed});
}

// The search state of one frame.
struct Search
{
    // Size of the last change; 0 means that the step has not been changed by the search yet.
    FlowUint changeSize = 0u;
    // Set once a layout has fitted, which turns the search from doubling to halving.
    bool fittedBefore = false;
};

// One change of the step (growing while the blocks do not fit, shrinking once they do).
void changeStep(Grid* grid, Search* s, bool fits)
{
    // Growth doubles until the blocks fit, then the change halves towards the smallest fitting
    // step. If 12 is the smallest that fits, a search from 0 tries 1, 3, 7, 15, then 11, 13 and
    // 12.
    if (s->fittedBefore)
    {
        // Raised to 2 before halving, so the change never drops below 1.
        s->changeSize = (s->changeSize > 2u ? s->changeSize : 2u) / 2u;
    }
    else if (s->changeSize == 0u)
    {
        s->changeSize = 1u;
    }
    else if (s->changeSize < kMaxChangeSize)
    {
        s->changeSize *= 2u;
    }
    FlowUint step = grid->autoCellSizeStep;
    if (!fits)
    {
        // Capped so that the multiplier 2^(step/3) and every size derived from it stay finite.
        FlowUint grown = step + (s->changeSize < kMaxAutoCellSizeStep ? s->changeSize : kMaxAutoCellSizeStep);
        // The increment is capped before the addition, which also keeps the unsigned sum from
        // wrapping.
        grid->autoCellSizeStep = grown < kMaxAutoCellSizeStep ? grown : kMaxAutoCellSizeStep;
        return;
    }
    if (!s->fittedBefore)
    {
        // The change was doubled just above, so a quarter of it is half the last growth: after
        // growing by 8 it is 16 here and becomes 4.
        s->changeSize = (s->changeSize > 4u ? s->changeSize : 4u) / 4u;
    }
    grid->autoCellSizeStep = step > s->changeSize ? step - s->changeSize : 0u;
    s->fittedBefore = true;
}

// Every 121 frames of fitting blocks, a test for a smaller multiplier; true to run it.
bool tryShrink(Grid* grid, FlowUint needed, FlowUint capacity)
{
    // Reached only in frames whose first layout fits at a step above 0; other frames leave the
    // counter as it is.
    grid->autoCellSizeShrinkCounter++;
    if (grid->autoCellSizeShrinkCounter < kShrinkTestFrames)
    {
        return false;
    }
    grid->autoCellSizeShrinkCounter = 0u;
    FlowUint step = grid->autoCellSizeStep;
    // One step less shrinks cells by 2^(1/3) per axis, which is about twice as many blocks in the
    // same volume, so twice the need has to fit. The product is 64-bit to avoid overflow.
    bool a = 2ull * needed < capacity;
    // With a fourfold margin, going straight back to step 0 is considered.
    bool b = 4ull * needed < capacity;
    if (!a && !b)
    {
        return false;
    }
    for (const AutoCellSizeEntry& e : grid->autoCellSizeHistory)
    {
        // A step whose recorded count did not fit is not tried again until recordHistory discards
        // it, which keeps the size from flickering between two steps.
        if (e.locationCount >= capacity)
        {
            a = a && !(e.step + 1u == step);
            b = b && !(e.step == 0u);
        }
    }
    if (!a && !b)
    {
        return false;
    }
    // Returning to 0 is preferred over a single step down. The caller ensures that step is above
    // 0, so the subtraction does not wrap.
    grid->autoCellSizeStep = b ? 0u : step - 1u;
    return true;
}
} // namespace

LayoutResult layOutBlocks(FlowContext* context, Grid* grid, const FrameParams& params, float summedDeltaTime,
                          FlowUint3 bits, FlowUint lifetime)
{
    LayoutResult result{};
    Search search;
    bool autoSize = anyAutoCellSize(grid);
    const FlowSparseInterface& si = grid->sparseInterface;
    // Bounds the work of one frame should the search not settle.
    for (int iteration = 0; iteration < 64; iteration++)
    {
        applyCellSizeMultiplier(grid, bits);
        si.updateLayers(grid->sparse, grid->layerParamsVersion, grid->sparseUpdateLayerParams.data,
                        FlowUint(grid->sparseUpdateLayerParams.size));
        FlowSparseSimParams sim{};
        si.getSimParams(grid->sparse, &sim);
        // The step was found for the old capacity, so a new one restarts from 0. The new value is
        // stored before continuing, otherwise each round would take this branch again.
        if (sim.sparseParams.levelCount > 0u && sim.sparseParams.levels[0].maxLocations != grid->lastMaxLocations)
        {
            grid->lastMaxLocations = sim.sparseParams.levels[0].maxLocations;
            grid->autoCellSizeStep = 0u;
            continue;
        }
        runAllocators(context, grid, params, sim, summedDeltaTime, bits, &result);
        FlowUint needed = 0u;
        FlowUint capacity = 0u;
        si.testUpdateLocations(context, grid->sparse, grid->layerParamsVersion, grid->allocationLocations.data,
                               FlowUint(grid->allocationLocations.size), bits, lifetime, &needed, &capacity);
        recordHistory(grid, needed);
        if (!autoSize)
        {
            break;
        }
        // Strict, so a count equal to the capacity does not fit; tryShrink judges the history by
        // the same rule.
        bool fits = needed < capacity;
        if (fits && grid->autoCellSizeStep == 0u)
        {
            break;
        }
        // The usual case once a step has been found: the layout is kept unless the periodic test
        // picks a smaller step, which the next round then checks.
        if (fits && iteration == 0)
        {
            if (!tryShrink(grid, needed, capacity))
            {
                break;
            }
            continue;
        }
        // The last change was a single step and the blocks fit, so the search is as fine as it
        // gets.
        if (fits && search.changeSize == 1u)
        {
            break;
        }
        changeStep(grid, &search, fits);
    }
    return result;
}
} // namespace FlowGridSimple
