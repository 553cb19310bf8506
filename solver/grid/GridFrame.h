// The pieces of one simulated frame (internal to solver/grid): parameter lookup, layer
// resolution, sparse layer records, the automatic cell size and the step schedule.
#pragma once

#include "solver/grid/GridInternal.h"

namespace FlowGridSimple
{
// Bounds on counts that come from parameter records or operators, so that no outside value sizes
// a loop or an allocation without limit.
inline constexpr int kMaxLevelsPerRecord = 16;
inline constexpr FlowUint64 kMaxLayerEntries = 1024u;
inline constexpr FlowUint kMaxBlockLifetime = 1u << 24;
inline constexpr FlowUint kMaxStepsPerFrame = 64u;
inline constexpr FlowUint kMaxVelocitySubSteps = 16u;
inline constexpr FlowUint kMaxAutoCellSizeStep = 100u;
inline constexpr FlowUint64 kMaxAllocationLocations = 1u << 22;
inline constexpr float kMaxBlockSizeWorld = 1.0e30f;

// The parameter arrays a frame takes from the descriptor.
struct FrameParams
{
    ParamArray layers;
    ParamArray emitterSphere;
    ParamArray emitterBox;
    ParamArray emitterPoint;
    ParamArray emitterMesh;
    ParamArray emitterTexture;
    ParamArray emitterNanoVdb;
    ParamArray points;
    ParamArray volumes;
    ParamArray nanoVdbAssets;
    ParamArray readbacks;
};
void lookupFrameParams(const FlowGridParamsDesc* paramsDesc, FrameParams* params);

// Fills simulateLayers, derivedLayerParams and simulateLayerSourceLevels from the layer records,
// then the per-entry member lists.
void resolveLayers(Grid* grid, const ParamArray& layers);

FlowUint3 baseBlockDimBits(const Grid* grid);

// Fills sparseUpdateLayerParams (without the cell size multiplier); true when all layers count
// as cleared.
bool fillSparseLayers(Grid* grid, bool globalClear, FlowUint3 bits);
FlowUint longestBlockLifetime(const Grid* grid, bool allCleared);
bool anyAutoCellSize(const Grid* grid);
void checkAutoCellSize(Grid* grid);
// Rewrites every blockSizeWorld with the multiplier 2^(autoCellSizeStep / 3).
void applyCellSizeMultiplier(Grid* grid, FlowUint3 bits);
void storeCellSizes(Grid* grid);

// Step-rate settings over the active entries.
struct StepRates
{
    float rate;
    FlowUint limit;
    float scale;
    bool variable;
    bool interpolate;
    FlowUint velocitySubSteps;
};
StepRates activeStepRates(const Grid* grid, const FlowSparseParams& sparseParams);

struct StepSchedule
{
    FlowUint steps;
    float stepDeltaTime;
    float timeAccumulator; // carried to the next frame
};
StepSchedule decideSteps(const StepRates& rates, float summedDeltaTime, float timeAccumulator, bool allCleared);

// Texture formats chosen by the entries.
struct ChannelFormats
{
    FlowFormat velocity;
    FlowFormat density;
    bool lowPrecisionRescale;
};
ChannelFormats channelFormats(const Grid* grid);

// The block layout: runs the allocation operators, and the cell-size search when asked for.
struct LayoutResult
{
    FlowGridOpFeedback summaryFeedback;
    FlowGridOpFeedback pointFeedback;
    FlowGridOpFeedback meshFeedback;
    FlowGridOpFeedback nanoVdbFeedback;
};
LayoutResult layOutBlocks(FlowContext* context, Grid* grid, const FrameParams& params, float summedDeltaTime,
                          FlowUint3 bits, FlowUint lifetime);
} // namespace FlowGridSimple
