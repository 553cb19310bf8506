// One simulated frame: layers, block layout, migration of the state into the new layout, the
// fixed-step loop, the interpolated density, the summary pass and readback publication.
#include "solver/grid/GridFrame.h"

#include <atomic>

namespace FlowGridSimple
{
namespace
{
// Level of velocity, coarse density and coarse voxel weights; read at each frame's migration.
std::atomic<FlowUint> gVelocityLevelIdx{1u};

// What the snapshots of one descriptor add up to. The defaults describe a frame in which no time
// passes and nothing is cleared.
struct FrameTime
{
    float summedDeltaTime = 0.f;
    bool globalClear = false;
    double frameTime = 0.0;
};

// Delta times are summed and clear requests are combined over all snapshots, while the absolute
// time comes from the last one. Two snapshots with deltas 0.25 and 0.5 give 0.75 and the second's
// absoluteSimTime.
FrameTime frameTime(const FlowGridParamsDesc* paramsDesc, FlowUint globalForceClear)
{
    FrameTime t;
    t.globalClear = globalForceClear != 0u;
    if (paramsDesc == nullptr || paramsDesc->snapshots == nullptr)
    {
        // Without snapshots the caller's own clear request still counts, since it was stored
        // before this return.
        return t;
    }
    for (FlowUint64 i = 0u; i < paramsDesc->snapshotCount; i++)
    {
        t.summedDeltaTime += paramsDesc->snapshots[i].deltaTime;
        t.globalClear = t.globalClear || paramsDesc->snapshots[i].globalForceClear != 0u;
    }
    // The check keeps snapshotCount - 1u from wrapping around when there are no snapshots.
    if (paramsDesc->snapshotCount > 0u)
    {
        t.frameTime = paramsDesc->snapshots[paramsDesc->snapshotCount - 1u].absoluteSimTime;
    }
    return t;
}

// Instances are untyped and an entry may be null, so callers test the result before they read it.
const FlowGridSimulateLayerParams* layerAt(const ParamArray& layers, FlowUint64 i)
{
    return static_cast<const FlowGridSimulateLayerParams*>(layers.instances[i]);
}

void rebuildCollisionLayers(Grid* grid, const ParamArray& layers)
{
    // The list is rebuilt from nothing on each call. simulate does this ahead of its pause test,
    // so a change of the collision flag shows even in a frame that does no work.
    grid->physicsCollisionLayers.clear();
    for (FlowUint64 i = 0u; i < layers.count; i++)
    {
        const FlowGridSimulateLayerParams* r = layerAt(layers, i);
        if (r != nullptr && r->physicsCollisionEnabled)
        {
            grid->physicsCollisionLayers.pushBack(r->layer);
        }
    }
}

// True when the frame does nothing: no time passes, nothing is cleared and nothing asks to run.
bool paused(Grid* grid, const ParamArray& layers, const FrameTime& t)
{
    if (t.summedDeltaTime != 0.f || t.globalClear)
    {
        return false;
    }
    if (layers.count == 0u)
    {
        // Still run once more while the sparse grid holds layers, so that they are cleared.
        FlowSparseParams sp{};
        // sp starts zeroed, so if nothing is written to it the grid counts as holding no layers
        // and the frame is paused.
        grid->sparseInterface.getParams(grid->sparse, &sp);
        return sp.layerCount == 0u;
    }
    for (FlowUint64 i = 0u; i < layers.count; i++)
    {
        const FlowGridSimulateLayerParams* r = layerAt(layers, i);
        // One record with either flag is enough to run the whole frame, including the other
        // layers.
        if (r != nullptr && (r->simulateWhenPaused || r->forceClear))
        {
            return false;
        }
    }
    return true;
}

// Registers the passes that carry the five kept textures from the old block layout into the new
// one. The results go to r, which the steps then update, and keepState puts them back into the
// variables at the end of the frame.
void migrate(FlowContext* context, Grid* grid, const ChannelFormats& formats, SimulateStepResources* r)
{
    struct Migration
    {
        FlowTextureVariable* variable;
        FlowFormat format;
        FlowUint level;
        FlowSparseTexture* resource;
    };
    // Small blocks have three levels: a velocity level beyond them is taken as the last one.
    FlowUint velocityLevel = gVelocityLevelIdx.load(std::memory_order_relaxed);
    FlowSparseParams layout{};
    // The level count is tested for zero first because levelCount - 1u would wrap. With three
    // levels a stored 3 is used as 2 in this frame, while the stored setting itself stays 3.
    if (grid->sparseInterface.getParams(grid->sparse, &layout) && layout.levelCount > 0u &&
        velocityLevel >= layout.levelCount)
    {
        velocityLevel = layout.levelCount - 1u;
    }
    // Velocity, coarse density and coarse weights share one level and must stay on the same one,
    // while density and fine weights stay on level 0. The weights are r8unorm whatever format the
    // entries choose for the channels.
    const Migration migrations[] = {
        {&grid->velocity, formats.velocity, velocityLevel, &r->velocity},
        {&grid->density, formats.density, 0u, &r->density},
        {&grid->coarseDensity, formats.density, velocityLevel, &r->coarseDensity},
        {&grid->voxelWeightFine, eFlowFormat_r8unorm, 0u, &r->voxelWeightFine},
        {&grid->voxelWeightCoarse, eFlowFormat_r8unorm, velocityLevel, &r->voxelWeightCoarse},
    };
    for (const Migration& m : migrations)
    {
        FlowFormat oldFormat = eFlowFormat_unknown;
        FlowTextureTransient* old = FlowTextureVariable_get(context, m.variable, &oldFormat);
        // This has to be a copy: the call below takes the old description and also a pointer to
        // the variable's own desc for the new one, so passing the same object twice would mix the
        // two.
        FlowTextureDesc oldDesc = m.variable->desc;
        grid->sparseInterface.addPassesMigrate(context, grid->sparse, formats.lowPrecisionRescale ? 1u : 0u, old,
                                               &oldDesc, m.format, m.level, m.resource, &m.variable->desc);
    }
    for (const Migration& m : migrations)
    {
        // From here until keepState the variables are empty and r alone holds the state, so a
        // return in between would lose it.
        FlowTextureVariable_set(context, m.variable, nullptr, eFlowFormat_unknown);
    }
}

// Advances the density by the time the fixed steps left over, for drawing only. The result is kept
// apart from r.density, so the next frame's steps do not start from it.
FlowSparseTexture interpolateDensity(FlowContext* context, Grid* grid, const StepRates& rates,
                                     const SimulateStepResources& r)
{
    FlowGridPinsAdvectionDensityIn in{};
    in.contextInterface = &grid->contextInterface;
    in.context = context;
    // A negative remainder counts as zero, so the density is never advected backwards by it. With
    // a scale of 1 and 0.005 left over, the pass advances by 0.005, and a variable rate always
    // passes 0.
    float leftover = grid->timeAccumulator > 0.f ? grid->timeAccumulator : 0.f;
    in.deltaTime = rates.variable ? 0.f : rates.scale * leftover;
    in.params = grid->advectionParams.data;
    in.paramCount = grid->advectionParams.size;
    in.velocity = r.velocity;
    in.density = r.density;
    in.voxelWeight = r.voxelWeightFine;
    // The operator gets a second texture of the density's size and format, distinct from the one
    // it reads.
    in.densityTemp = makeTemporary(context, grid, r.density);
    FlowGridPinsAdvectionDensityOut out{};
    // Without the operator there is no interpolated density; drawing then takes the density.
    executeOp(grid, eOp_AdvectionCombustionDensity, &FlowGridPinsAdvectionDensityIn_FlowReflectDataType, &in,
              &FlowGridPinsAdvectionDensityOut_FlowReflectDataType, &out);
    return out.density;
}

// Summarises the state as the last step left it, using the feedback that the layout of this same
// frame returned.
void runSummary(FlowContext* context, Grid* grid, const LayoutResult& layout, const SimulateStepResources& r)
{
    FlowGridPinsSummaryIn in{};
    in.contextInterface = &grid->contextInterface;
    in.context = context;
    in.feedback = layout.summaryFeedback;
    in.velocity = r.velocity;
    in.densityCoarse = r.coarseDensity;
    in.params = grid->summaryAllocateParams.data;
    in.paramCount = grid->summaryAllocateParams.size;
    FlowGridPinsSummaryOut out{};
    executeOp(grid, eOp_Summary, &FlowGridPinsSummaryIn_FlowReflectDataType, &in,
              &FlowGridPinsSummaryOut_FlowReflectDataType, &out);
}

// Stores the frame's final textures with the formats they carry, so that the next frame's
// migration can pick them up. A null interpolated empties densityInterpolated, so a result from an
// earlier frame does not linger.
void keepState(FlowContext* context, Grid* grid, const SimulateStepResources& r, const FlowSparseTexture* interpolated)
{
    FlowTextureVariable_set(context, &grid->velocity, r.velocity.textureTransient, FlowFormat(r.velocity.format));
    FlowTextureVariable_set(context, &grid->density, r.density.textureTransient, FlowFormat(r.density.format));
    FlowTextureVariable_set(context, &grid->coarseDensity, r.coarseDensity.textureTransient,
                            FlowFormat(r.coarseDensity.format));
    FlowTextureVariable_set(context, &grid->voxelWeightFine, r.voxelWeightFine.textureTransient,
                            FlowFormat(r.voxelWeightFine.format));
    FlowTextureVariable_set(context, &grid->voxelWeightCoarse, r.voxelWeightCoarse.textureTransient,
                            FlowFormat(r.voxelWeightCoarse.format));
    FlowTextureVariable_set(context, &grid->densityInterpolated,
                            interpolated != nullptr ? interpolated->textureTransient : nullptr,
                            FlowFormat(r.density.format));
}
} // namespace

FlowSparseTexture makeTemporary(FlowContext* context, Grid* grid, const FlowSparseTexture& channel)
{
    FlowSparseTexture t = channel;
    // The texture is cleared before the level is checked, so the early return hands back a null
    // texture and not the channel's own, which a pass could otherwise read and write at once.
    t.textureTransient = nullptr;
    // Levels may be missing when nothing is laid out, and the index must lie below levelCount
    // before it is used.
    if (channel.sparseParams.levels == nullptr || channel.levelIdx >= channel.sparseParams.levelCount)
    {
        return t;
    }
    const FlowSparseLevelParams& level = channel.sparseParams.levels[channel.levelIdx];
    FlowTextureDesc desc{};
    desc.textureType = eFlowTextureType_3d;
    // Both usages are needed because a temporary is written by one pass and may be read by
    // another.
    desc.usageFlags = eFlowTextureUsage_texture | eFlowTextureUsage_rwTexture;
    desc.format = channel.format;
    desc.width = level.dim.x;
    desc.height = level.dim.y;
    desc.depth = level.dim.z;
    desc.mipLevels = 1u;
    t.textureTransient = grid->contextInterface.getTextureTransient(context, &desc);
    return t;
}

// Runs one frame in a fixed order: layers, block layout, migration, steps, interpolation, summary,
// export, and storing the state. Each stage uses what the previous ones left in the grid or in
// resources, so they can't be swapped freely.
void simulate(FlowContext* context, FlowGrid* handle, const FlowGridParamsDesc* paramsDesc, FlowUint globalForceClear)
{
    Grid* grid = cast(handle);
    if (grid == nullptr || grid->sparse == nullptr)
    {
        return;
    }
    FrameParams params{};
    lookupFrameParams(paramsDesc, &params);
    rebuildCollisionLayers(grid, params.layers);
    FrameTime t = frameTime(paramsDesc, globalForceClear);
    // A paused frame leaves here with the textures, the layer version and the accumulated time as
    // they were.
    if (paused(grid, params.layers, t))
    {
        return;
    }
    // The shadowed density was computed from the state before this frame, so it is dropped before
    // that state changes.
    FlowTextureVariable_set(context, &grid->densityShadow, nullptr, eFlowFormat_unknown);

    // Layers and their sparse records, then the block layout.
    resolveLayers(grid, params.layers);
    // The same block size bits must reach the layer records, the layout and updateLocations, or
    // locations and cell sizes would disagree.
    FlowUint3 bits = baseBlockDimBits(grid);
    bool allCleared = fillSparseLayers(grid, t.globalClear, bits);
    // Raised in each frame that runs, so the sparse grid can tell the new layer records from the
    // last ones.
    grid->layerParamsVersion++;
    FlowUint lifetime = longestBlockLifetime(grid, allCleared);
    checkAutoCellSize(grid);
    LayoutResult layout = layOutBlocks(context, grid, params, t.summedDeltaTime, bits, lifetime);
    // Sizes are stored after the layout because the cell-size search inside it may still change
    // them.
    storeCellSizes(grid);

    const FlowSparseInterface& si = grid->sparseInterface;
    si.updateLocations(context, grid->sparse, grid->layerParamsVersion, grid->allocationLocations.data,
                       FlowUint(grid->allocationLocations.size), bits, lifetime);
    FlowBufferTransient* sparseBuffer = nullptr;
    si.addPasses(context, grid->sparse, &sparseBuffer);
    FlowSparseSimParams sim{};
    // Read after the new locations are handed over, since migration, steps and export all rely on
    // the new layout.
    si.getSimParams(grid->sparse, &sim);
    if (sim.sparseParams.levelCount > 0u && sim.sparseParams.levels != nullptr)
    {
        // With no levels the count of the previous frame stays.
        grid->activeBlockCount = sim.sparseParams.levels[0].numLocations;
    }

    // The state moves into the new layout.
    ChannelFormats formats = channelFormats(grid);
    SimulateStepResources resources{};
    migrate(context, grid, formats, &resources);

    // The step schedule and the steps.
    StepRates rates = activeStepRates(grid, sim.sparseParams);
    // The accumulator goes in with the time left by earlier frames and comes back with what this
    // frame leaves.
    StepSchedule schedule = decideSteps(rates, t.summedDeltaTime, grid->timeAccumulator, allCleared);
    grid->timeAccumulator = schedule.timeAccumulator;
    grid->layerDeltaTimes.clear();
    for (FlowUint i = 0u; i < sim.sparseParams.layerCount; i++)
    {
        // Each layer gets the time actually simulated, not the time that passed: two steps of 0.25
        // give 0.5, and a frame without steps gives 0.
        grid->layerDeltaTimes.pushBack(schedule.stepDeltaTime * float(schedule.steps));
    }
    si.updateLayerDeltaTimes(grid->sparse, grid->layerDeltaTimes.data, grid->layerDeltaTimes.size);
    // Each step updates resources in place and the next one starts from that. With zero steps the
    // migrated state is still exported and kept.
    for (FlowUint step = 0u; step < schedule.steps; step++)
    {
        simulateStep(context, grid, paramsDesc, schedule.stepDeltaTime, sim.sparseParams, sparseBuffer, &resources,
                     layout.pointFeedback, layout.meshFeedback, layout.nanoVdbFeedback);
    }

    FlowSparseTexture interpolated{};
    bool interpolate = rates.interpolate;
    if (interpolate)
    {
        interpolated = interpolateDensity(context, grid, rates, resources);
    }
    runSummary(context, grid, layout, resources);
    exportAndPublish(context, grid, params.readbacks, sim.sparseParams, resources, t.frameTime, t.summedDeltaTime);
    // This comes last because migrate emptied the variables, and only this call hands the state on
    // to the next frame.
    keepState(context, grid, resources, interpolate ? &interpolated : nullptr);
}
} // namespace FlowGridSimple

// Values above 3 are stored as 3, so 7 becomes 3. Relaxed order is enough because no other data is
// published along with the value, and a change takes effect at a grid's next migration.
void FlowGrid_setVelocityLevelIdx(FlowUint value)
{
    FlowGridSimple::gVelocityLevelIdx.store(value < 3u ? value : 3u, std::memory_order_relaxed);
}

// Returns the stored setting, which can be higher than the level a grid uses, as migrate limits it
// to the levels that exist.
FlowUint FlowGrid_getVelocityLevelIdx()
{
    return FlowGridSimple::gVelocityLevelIdx.load(std::memory_order_relaxed);
}
