// Layer resolution, sparse layer records, the automatic cell size check and the step schedule of
// a simulated frame.
#include "solver/grid/GridFrame.h"

#include <cmath>

namespace FlowGridSimple
{
namespace
{
// Expands the frame's layer records into one entry per layer and level, then derives from those
// entries the sparse layer records, block lifetime, step rates and channel formats. resolveLayers
// fills grid->simulateLayers, which the later functions walk, so it has to run first.
// fillSparseLayers then writes one sparse record per entry in the same order, and
// longestBlockLifetime relies on the matching indices. checkAutoCellSize compares the entries with
// the sizes kept by storeCellSizes, so within a frame the check has to come before the store.
// activeStepRates merges the settings of layers that have blocks into the rates decideSteps turns
// into a step count and length.
FlowUint layerKey(int layer, int level)
{
    // The level takes the top 8 bits and the layer the low 24: layer 3 at level 1 gives
    // 0x01000003, and layer -1 becomes 0xFFFFFF. Layers that differ by a multiple of 2^24 would
    // share a key.
    return (FlowUint(level) << 24u) | (FlowUint(layer) & 0xFFFFFFu);
}

const FlowGridSimulateLayerParams* layerRecord(const ParamArray& layers, FlowUint64 i)
{
    return static_cast<const FlowGridSimulateLayerParams*>(layers.instances[i]);
}

// Finite and non-negative, for sizes derived from outside values.
float finiteSize(double value)
{
    // Written as a negated comparison so that NaN also ends up as 0.
    if (!(value > 0.0))
    {
        return 0.f;
    }
    // Infinity fails this comparison and becomes kMaxBlockSizeWorld.
    return value < double(kMaxBlockSizeWorld) ? float(value) : kMaxBlockSizeWorld;
}

// The record standing for level R.level + p: R itself, or an owned copy for a derived level.
FlowGridSimulateLayerParams* recordForLevel(Grid* grid, const FlowGridSimulateLayerParams* r, int p)
{
    if (p == 0)
    {
        // No copy is made, so the entry points into the caller's parameters and is valid only as
        // long as they are.
        return const_cast<FlowGridSimulateLayerParams*>(r);
    }
    FlowGridSimulateLayerParams* derived = grid->derivedLayerParams.allocateBackPointer();
    *derived = *r;
    derived->level = r->level + p;
    // Counts the levels left from this one upward: a record with levelCount 4 gives 3 at p = 1.
    derived->levelCount = r->levelCount - p;
    // A cell size of 0.5 with multiplier 2 gives 2.0 at p = 2. The product is formed in double,
    // and finiteSize bounds it before it is narrowed to float.
    derived->densityCellSize = finiteSize(double(r->densityCellSize) * std::pow(double(r->levelCellSizeMultiplier), p));
    // Without this, a negative size times a negative multiplier could come out positive and revive
    // the layer.
    if (!(r->densityCellSize > 0.f))
    {
        derived->densityCellSize = r->densityCellSize; // a cleared layer stays cleared
    }
    return derived;
}

// Keeps at most one entry per layer and level by searching the entries already present; a clash is
// settled by the level at which each record starts.
void addLevel(Grid* grid, const FlowGridSimulateLayerParams* r, int p)
{
    FlowUint key = layerKey(r->layer, r->level + p);
    for (FlowUint64 e = 0u; e < grid->simulateLayers.size; e++)
    {
        const FlowGridSimulateLayerParams* entry = grid->simulateLayers[e];
        if (layerKey(entry->layer, entry->level) != key)
        {
            continue;
        }
        // The record that starts at the higher level wins, whatever the input order, and the later
        // one wins a tie. If A covers levels 0 to 2 and B starts at level 1, B supplies level 1
        // even when it was listed first.
        if (r->level >= grid->simulateLayerSourceLevels[e])
        {
            // Replaced in place, so the entry keeps its index and the source level list stays
            // parallel.
            grid->simulateLayers[e] = recordForLevel(grid, r, p);
            grid->simulateLayerSourceLevels[e] = r->level;
        }
        return;
    }
    // Checked after the search, so a full list drops new keys but still lets a stronger record
    // replace an existing entry.
    if (grid->simulateLayers.size >= kMaxLayerEntries)
    {
        return;
    }
    grid->simulateLayers.pushBack(recordForLevel(grid, r, p));
    grid->simulateLayerSourceLevels.pushBack(r->level);
}
} // namespace

// Types passed with their reflection data can match by identity; the emitters pass null and are
// found by element size and name alone. A type that is absent yields an empty array.
void lookupFrameParams(const FlowGridParamsDesc* d, FrameParams* p)
{
    p->layers = findParamArray(d, &FlowGridSimulateLayerParams_FlowReflectDataType, 400u,
                               "FlowGridSimulateLayerParams");
    p->emitterSphere =
        findParamArray(d, nullptr, FlowGridEmitterSphereParams_elementSize, "FlowGridEmitterSphereParams");
    p->emitterBox = findParamArray(d, nullptr, 288u, "FlowGridEmitterBoxParams");
    p->emitterPoint = findParamArray(d, nullptr, 696u, "FlowGridEmitterPointParams");
    p->emitterMesh = findParamArray(d, nullptr, 728u, "FlowGridEmitterMeshParams");
    p->emitterTexture = findParamArray(d, nullptr, 616u, "FlowGridEmitterTextureParams");
    p->emitterNanoVdb = findParamArray(d, nullptr, 896u, "FlowGridEmitterNanoVdbParams");
    p->points = findParamArray(d, &FlowPointsParams_FlowReflectDataType, 248u, "FlowPointsParams");
    p->volumes = findParamArray(d, &FlowVolumeParams_FlowReflectDataType, 200u, "FlowVolumeParams");
    p->nanoVdbAssets = findParamArray(d, &FlowNanoVdbAssetParams_FlowReflectDataType, 48u, "FlowNanoVdbAssetParams");
    p->readbacks = findParamArray(d, &FlowGridReadbackParams_FlowReflectDataType, 24u, "FlowGridReadbackParams");
}

void resolveLayers(Grid* grid, const ParamArray& layers)
{
    grid->simulateLayers.clear();
    grid->derivedLayerParams.clear();
    grid->simulateLayerSourceLevels.clear();
    for (FlowUint64 i = 0u; i < layers.count; i++)
    {
        const FlowGridSimulateLayerParams* r = layerRecord(layers, i);
        if (r == nullptr)
        {
            continue;
        }
        // A levelCount of zero or below still yields the record's own level.
        int n = r->levelCount > 1 ? r->levelCount : 1;
        n = n < kMaxLevelsPerRecord ? n : kMaxLevelsPerRecord;
        for (int p = 0; p < n; p++)
        {
            addLevel(grid, r, p);
        }
    }
    // These lists are built after all records are resolved, because addLevel may replace an entry
    // and a pointer taken earlier would lead to the losing record. They point into the entries and
    // share their lifetime.
    grid->summaryAllocateParams.clear();
    grid->nanoVdbExportParams.clear();
    grid->advectionParams.clear();
    grid->vorticityParams.clear();
    grid->pressureParams.clear();
    for (const FlowGridSimulateLayerParams* e : grid->simulateLayers)
    {
        grid->summaryAllocateParams.pushBack(&e->summaryAllocate);
        grid->nanoVdbExportParams.pushBack(&e->nanoVdbExport);
        grid->advectionParams.pushBack(&e->advection);
        grid->vorticityParams.pushBack(&e->vorticity);
        grid->pressureParams.pushBack(&e->pressure);
    }
}

// The bits are log2 of the block size in cells: 32x16x16 normally, 16x8x8 with small blocks. One
// layer asking for small blocks switches the whole grid.
FlowUint3 baseBlockDimBits(const Grid* grid)
{
    for (const FlowGridSimulateLayerParams* e : grid->simulateLayers)
    {
        if (e->enableSmallBlocks)
        {
            return {4u, 3u, 3u};
        }
    }
    return {5u, 4u, 4u};
}

// Returns true when every entry is cleared by its own flag or by globalClear, which includes
// having no entries. A layer cleared only for lacking a positive cell size does not count towards
// this.
bool fillSparseLayers(Grid* grid, bool globalClear, FlowUint3 bits)
{
    grid->sparseUpdateLayerParams.clear();
    bool allCleared = true;
    for (const FlowGridSimulateLayerParams* e : grid->simulateLayers)
    {
        FlowSparseUpdateLayerParams& s = grid->sparseUpdateLayerParams.allocateBack();
        s = FlowSparseUpdateLayerParams{};
        bool positive = e->densityCellSize > 0.f;
        s.densityCellSize = positive ? finiteSize(e->densityCellSize) : 0.f;
        s.layer = e->layer;
        s.level = e->level;
        s.forceClear = (!positive || e->forceClear || globalClear) ? 1u : 0u;
        s.forceDisableEmitters = e->forceDisableEmitters;
        s.forceDisableCoreSimulation = e->forceDisableCoreSimulation;
        s.clearOnRescale = e->clearOnRescale;
        allCleared = allCleared && (e->forceClear || globalClear);
    }
    applyCellSizeMultiplier(grid, bits);
    return allCleared;
}

// The multiplier is 2^(step/3), so step 3 doubles the size: cell size 0.5 with 5 bits gives a
// block of 16, or 32 at step 3. densityCellSize stays unscaled, so repeated calls with changing
// steps do not compound.
void applyCellSizeMultiplier(Grid* grid, FlowUint3 bits)
{
    double m = std::exp2(double(grid->autoCellSizeStep) / 3.0);
    for (FlowSparseUpdateLayerParams& s : grid->sparseUpdateLayerParams)
    {
        double c = double(s.densityCellSize) * m;
        s.blockSizeWorld = {finiteSize(double(1u << bits.x) * c), finiteSize(double(1u << bits.y) * c),
                            finiteSize(double(1u << bits.z) * c)};
    }
}

FlowUint longestBlockLifetime(const Grid* grid, bool allCleared)
{
    FlowUint longest = 0u;
    if (allCleared)
    {
        return 0u;
    }
    for (FlowUint64 i = 0u; i < grid->simulateLayers.size; i++)
    {
        // Layers being cleared have no say in how long blocks live.
        if (!grid->sparseUpdateLayerParams[i].forceClear && grid->simulateLayers[i]->blockMinLifetime > longest)
        {
            longest = grid->simulateLayers[i]->blockMinLifetime;
        }
    }
    return longest < kMaxBlockLifetime ? longest : kMaxBlockLifetime;
}

bool anyAutoCellSize(const Grid* grid)
{
    for (const FlowGridSimulateLayerParams* e : grid->simulateLayers)
    {
        if (e->autoCellSize)
        {
            return true;
        }
    }
    return false;
}

// Returns the cell size step to 0 when no layer wants automatic sizing, or when an entry is new or
// has a different size. The sizes compared are the unscaled ones, so changes of the step itself do
// not trigger a reset.
void checkAutoCellSize(Grid* grid)
{
    if (!anyAutoCellSize(grid))
    {
        grid->autoCellSizeStep = 0u;
        return;
    }
    FlowUint64 keyCount = grid->cellSizeKeys.size;
    for (FlowUint64 i = 0u; i < grid->simulateLayers.size; i++)
    {
        const FlowGridSimulateLayerParams* e = grid->simulateLayers[i];
        FlowUint key = layerKey(e->layer, e->level);
        // A layer without a stored key compares against 0, so a new layer with a positive size
        // counts as changed.
        float old = 0.f;
        // Without keys from the previous frame there is nothing to probe.
        for (FlowUint64 probe = 0u; probe < keyCount; probe++)
        {
            // The search starts at the entry's own index, which hits at once while the layer order
            // is unchanged, and wraps around otherwise: index 2 of 3 keys tries 2, 0, 1.
            FlowUint64 k = (i + probe) % keyCount;
            if (grid->cellSizeKeys[k] == key)
            {
                old = grid->cellSizeValues[k];
                break;
            }
        }
        if (e->densityCellSize != old)
        {
            grid->autoCellSizeStep = 0u;
        }
    }
}

void storeCellSizes(Grid* grid)
{
    grid->cellSizeKeys.clear();
    grid->cellSizeValues.clear();
    for (const FlowGridSimulateLayerParams* e : grid->simulateLayers)
    {
        grid->cellSizeKeys.pushBack(layerKey(e->layer, e->level));
        grid->cellSizeValues.pushBack(e->densityCellSize);
    }
}

StepRates activeStepRates(const Grid* grid, const FlowSparseParams& sparseParams)
{
    // The starting values are also bounds: the rate, step limit and velocity sub-steps cannot fall
    // below 1, nor the time scale exceed 1000. decideSteps divides by the rate and the limit and
    // needs them nonzero.
    StepRates r{1.f, 1u, 1000.f, false, false, 1u};
    for (FlowUint64 i = 0u; i < grid->simulateLayers.size; i++)
    {
        // Layers without allocated blocks do not influence the schedule.
        if (i >= sparseParams.layerCount || sparseParams.layers == nullptr || sparseParams.layers[i].numLocations == 0u)
        {
            continue;
        }
        const FlowGridSimulateLayerParams* e = grid->simulateLayers[i];
        r.rate = std::fmax(r.rate, e->stepsPerSecond);
        r.limit = e->maxStepsPerSimulate > r.limit ? e->maxStepsPerSimulate : r.limit;
        // The slowest time scale among the active layers applies to all of them.
        r.scale = std::fmin(r.scale, e->timeScale);
        r.variable = r.variable || e->enableVariableTimeStep;
        r.interpolate = r.interpolate || e->interpolateTimeSteps;
        r.velocitySubSteps = e->velocitySubSteps > r.velocitySubSteps ? e->velocitySubSteps : r.velocitySubSteps;
    }
    r.limit = r.limit < kMaxStepsPerFrame ? r.limit : kMaxStepsPerFrame;
    r.velocitySubSteps = r.velocitySubSteps < kMaxVelocitySubSteps ? r.velocitySubSteps : kMaxVelocitySubSteps;
    return r;
}

StepSchedule decideSteps(const StepRates& rates, float summedDeltaTime, float timeAccumulator, bool allCleared)
{
    // When everything is cleared, time left over from earlier frames is dropped.
    StepSchedule s{0u, 0.f, allCleared ? 0.f : timeAccumulator};
    if (rates.variable)
    {
        // Variable mode spends the frame's time in exactly limit steps: 0.04 s at limit 2 and
        // scale 1 gives two steps of 0.02. The accumulator passes through unchanged.
        s.steps = rates.limit;
        s.stepDeltaTime = summedDeltaTime * rates.scale / float(rates.limit);
        return s;
    }
    float stepLength = 1.f / rates.rate;
    float accumulatorLimit = 4.f / rates.rate;
    float t = summedDeltaTime + s.timeAccumulator;
    // Clamped as a float first: t / stepLength may be far beyond any integer.
    float steps = std::floor(t / stepLength);
    // The comparison also turns NaN into 0, so the integer conversion below is defined.
    steps = steps > 0.f ? steps : 0.f;
    steps = steps < float(rates.limit) ? steps : float(rates.limit);
    s.steps = FlowUint(steps);
    // Carries unspent time over, up to four step lengths, so a long stall does not cause a long
    // catch-up. At rate 10 and limit 2, t = 0.75 runs 2 steps and leaves 0.55, which is cut to
    // 0.4.
    s.timeAccumulator = std::fmin(accumulatorLimit, t - stepLength * float(s.steps));
    // The time scale changes how far each step advances the simulation, not how many steps run.
    s.stepDeltaTime = rates.scale * stepLength;
    return s;
}

ChannelFormats channelFormats(const Grid* grid)
{
    bool highV = false, highD = false, lowV = false, lowD = false, lowRescale = false;
    for (const FlowGridSimulateLayerParams* e : grid->simulateLayers)
    {
        highV = highV || e->enableHighPrecisionVelocity;
        highD = highD || e->enableHighPrecisionDensity;
        lowV = lowV || e->enableLowPrecisionVelocity;
        lowD = lowD || e->enableLowPrecisionDensity;
        lowRescale = lowRescale || e->enableLowPrecisionRescale;
    }
    // One layer's request decides for the grid, and high precision beats low when layers disagree.
    auto pick = [](bool high, bool low) {
        return high ? eFlowFormat_rgba32float : (low ? eFlowFormat_rgba8unorm : eFlowFormat_rgba16float);
    };
    return {pick(highV, lowV), pick(highD, lowD), lowRescale};
}
} // namespace FlowGridSimple
