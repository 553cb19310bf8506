// The record of one NanoVDB emitter: volumes handed over as arrays of 32-bit grid words, sampled
// inside an oriented box that encloses them. What the NanoVDB feed fills for each volume source
// and what the NanoVDB allocate and emit operators read. The grid matches it under the twin name
// FlowGridEmitterNanoVdbParams (same fields, size and default).
//
// Every grid array is versioned (pointer, then its FlowUint64 element count and version, named
// after the field with the suffixes Count and Version) and followed by its FirstElement: the
// word offset of the grid inside the array. The Interop fields are external buffer handles, the
// CountInterop ones their sizes in 32-bit words.
#pragma once

#include "solver/params/FlowAssetParams.h"
#include "solver/params/FlowGridParams.h"
#include "solver/runtime/FlowReflect.h"

#include <cstddef>

#define FLOW_NANOVDB_GRID(name, firstElement)                                                                  \
    const FlowUint* name;                                                                                      \
    FlowUint64 name##Count;                                                                                    \
    FlowUint64 name##Version;                                                                                  \
    FlowUint64 firstElement

struct FlowEmitterNanoVdbParams
{
    FlowUint64 luid; // emitter identity; keys the uploaded grid words
    const FlowUint64* volumeLuids;
    FlowUint64 volumeLuidsCount;
    FlowUint64 volumeLuidsVersion;
    FlowBool32 enabled;
    FlowBool32 followVisibility;
    FlowFloat4x4 localToWorld; // row vector times matrix, translation in row 3
    FlowFloat4x4 localToWorldVelocity;
    FlowBool32 velocityIsWorldSpace;
    int layer;
    int level;
    int levelCount; // above 1: the level is chosen by voxel size
    float allocationScale;
    FlowFloat3 velocity; // targets where the matching grid is absent
    float divergence;
    float temperature;
    float fuel;
    float burn;
    float smoke;
    FlowBool32 colorIsSrgb;
    FlowBool32 swapChannels; // the velocity pass emits the density sources and vice versa
    FlowBool32 absoluteValue;
    FlowBool32 computeSpeed;
    float velocityScale;
    float divergenceScale;
    float temperatureScale;
    float fuelScale;
    float burnScale;
    float smokeScale;
    float coupleRateVelocity;
    float coupleRateDivergence;
    float coupleRateTemperature;
    float coupleRateFuel;
    float coupleRateBurn;
    float coupleRateSmoke;
    float minDistance; // distance-grid band
    float maxDistance;
    float minSmoke; // smoke band, for emission and for leaf allocation
    float maxSmoke;
    FLOW_NANOVDB_GRID(nanoVdbDistances, nanoVdbDistanceFirstElement);
    FLOW_NANOVDB_GRID(nanoVdbVelocities, nanoVdbVelocityFirstElement);
    FLOW_NANOVDB_GRID(nanoVdbDivergences, nanoVdbDivergenceFirstElement);
    FLOW_NANOVDB_GRID(nanoVdbTemperatures, nanoVdbTemperatureFirstElement);
    FLOW_NANOVDB_GRID(nanoVdbFuels, nanoVdbFuelFirstElement);
    FLOW_NANOVDB_GRID(nanoVdbBurns, nanoVdbBurnFirstElement);
    FLOW_NANOVDB_GRID(nanoVdbSmokes, nanoVdbSmokeFirstElement);
    FLOW_NANOVDB_GRID(nanoVdbCoupleRateVelocities, nanoVdbCoupleRateVelocityFirstElement);
    FLOW_NANOVDB_GRID(nanoVdbCoupleRateDivergences, nanoVdbCoupleRateDivergenceFirstElement);
    FLOW_NANOVDB_GRID(nanoVdbCoupleRateTemperatures, nanoVdbCoupleRateTemperatureFirstElement);
    FLOW_NANOVDB_GRID(nanoVdbCoupleRateFuels, nanoVdbCoupleRateFuelFirstElement);
    FLOW_NANOVDB_GRID(nanoVdbCoupleRateBurns, nanoVdbCoupleRateBurnFirstElement);
    FLOW_NANOVDB_GRID(nanoVdbCoupleRateSmokes, nanoVdbCoupleRateSmokeFirstElement);
    FLOW_NANOVDB_GRID(nanoVdbRgba8s, nanoVdbRgba8FirstElement);
    FlowBool32 applyPostPressure; // velocity emission after the pressure solve
    FlowBool32 enableStreaming;
    FlowBool32 streamOnce;
    FlowBool32 streamClearAtStart;
    FlowUint streamingBatchSize; // words of smoke data per streaming batch
    FlowBool32 updateCoarseDensity;
    FlowBool32 allocateActiveLeaves; // allocate per leaf instead of the whole box
    FlowUint64 nanoVdbDistancesInterop;
    FlowUint64 nanoVdbDistanceCountInterop;
    FlowUint64 nanoVdbVelocitiesInterop;
    FlowUint64 nanoVdbVelocityCountInterop;
    FlowUint64 nanoVdbDivergencesInterop;
    FlowUint64 nanoVdbDivergenceCountInterop;
    FlowUint64 nanoVdbTemperaturesInterop;
    FlowUint64 nanoVdbTemperatureCountInterop;
    FlowUint64 nanoVdbFuelsInterop;
    FlowUint64 nanoVdbFuelCountInterop;
    FlowUint64 nanoVdbBurnsInterop;
    FlowUint64 nanoVdbBurnCountInterop;
    FlowUint64 nanoVdbSmokesInterop;
    FlowUint64 nanoVdbSmokeCountInterop;
};

#undef FLOW_NANOVDB_GRID

// The grid stores and hands over this record by size; keep the layout fixed.
static_assert(sizeof(FlowEmitterNanoVdbParams) == FlowGridEmitterNanoVdbParams_elementSize);
static_assert(offsetof(FlowEmitterNanoVdbParams, enabled) == 32);
static_assert(offsetof(FlowEmitterNanoVdbParams, localToWorld) == 40);
static_assert(offsetof(FlowEmitterNanoVdbParams, velocityIsWorldSpace) == 168);
static_assert(offsetof(FlowEmitterNanoVdbParams, velocity) == 188);
static_assert(offsetof(FlowEmitterNanoVdbParams, coupleRateSmoke) == 280);
static_assert(offsetof(FlowEmitterNanoVdbParams, maxSmoke) == 296);
static_assert(offsetof(FlowEmitterNanoVdbParams, nanoVdbDistances) == 304);
static_assert(offsetof(FlowEmitterNanoVdbParams, nanoVdbRgba8FirstElement) == 744);
static_assert(offsetof(FlowEmitterNanoVdbParams, applyPostPressure) == 752);
static_assert(offsetof(FlowEmitterNanoVdbParams, allocateActiveLeaves) == 776);
static_assert(offsetof(FlowEmitterNanoVdbParams, nanoVdbDistancesInterop) == 784);
static_assert(offsetof(FlowEmitterNanoVdbParams, nanoVdbSmokeCountInterop) == 888);

inline constexpr float FlowEmitterNanoVdb_infinity = __builtin_huge_valf();

// Default instance: enabled, identity transforms, targets temperature 2 and smoke 10 at couple
// rate 2 (velocity 2 towards 0), all scales 1, distance band [-0.25, 0.25], unbounded smoke band,
// streaming batch 1048576 words, leaf allocation, every array empty.
inline constexpr FlowEmitterNanoVdbParams FlowEmitterNanoVdbParams_default = {
    0u,                                   // luid
    nullptr, 0u, 0u,                      // volumeLuids
    1u,                                   // enabled
    0u,                                   // followVisibility
    FlowFloat4x4_identity,                // localToWorld
    FlowFloat4x4_identity,                // localToWorldVelocity
    0u,                                   // velocityIsWorldSpace
    0,                                    // layer
    0,                                    // level
    1,                                    // levelCount
    1.f,                                  // allocationScale
    {0.f, 0.f, 0.f},                      // velocity
    0.f,                                  // divergence
    2.f,                                  // temperature
    0.f,                                  // fuel
    0.f,                                  // burn
    10.f,                                 // smoke
    0u,                                   // colorIsSrgb
    0u,                                   // swapChannels
    0u,                                   // absoluteValue
    0u,                                   // computeSpeed
    1.f, 1.f, 1.f, 1.f, 1.f, 1.f,         // velocity, divergence, temperature, fuel, burn, smoke scales
    2.f, 0.f, 2.f, 0.f, 0.f, 2.f,         // couple rates velocity, divergence, temperature, fuel, burn, smoke
    -0.25f, 0.25f,                        // minDistance, maxDistance
    -FlowEmitterNanoVdb_infinity,         // minSmoke
    FlowEmitterNanoVdb_infinity,          // maxSmoke
    nullptr, 0u, 0u, 0u,                  // nanoVdbDistances
    nullptr, 0u, 0u, 0u,                  // nanoVdbVelocities
    nullptr, 0u, 0u, 0u,                  // nanoVdbDivergences
    nullptr, 0u, 0u, 0u,                  // nanoVdbTemperatures
    nullptr, 0u, 0u, 0u,                  // nanoVdbFuels
    nullptr, 0u, 0u, 0u,                  // nanoVdbBurns
    nullptr, 0u, 0u, 0u,                  // nanoVdbSmokes
    nullptr, 0u, 0u, 0u,                  // nanoVdbCoupleRateVelocities
    nullptr, 0u, 0u, 0u,                  // nanoVdbCoupleRateDivergences
    nullptr, 0u, 0u, 0u,                  // nanoVdbCoupleRateTemperatures
    nullptr, 0u, 0u, 0u,                  // nanoVdbCoupleRateFuels
    nullptr, 0u, 0u, 0u,                  // nanoVdbCoupleRateBurns
    nullptr, 0u, 0u, 0u,                  // nanoVdbCoupleRateSmokes
    nullptr, 0u, 0u, 0u,                  // nanoVdbRgba8s
    0u,                                   // applyPostPressure
    0u,                                   // enableStreaming
    0u,                                   // streamOnce
    0u,                                   // streamClearAtStart
    1048576u,                             // streamingBatchSize
    0u,                                   // updateCoarseDensity
    1u,                                   // allocateActiveLeaves
    0u, 0u, 0u, 0u, 0u, 0u, 0u,           // interop handles and sizes, distances .. fuels
    0u, 0u, 0u, 0u, 0u, 0u, 0u,           // fuel size .. smoke size
};

// One grid array of the record in the upload order of the emitter (see NanoVdbGridIndex).
struct NanoVdbGridArray
{
    const FlowUint* words;
    FlowUint64 count;
    FlowUint64 version;
    FlowUint64 firstElement;
};

// Upload order of the fourteen grid arrays: the index of the buffer's first-element table and
// of the sampling ranges.
enum NanoVdbGridIndex : int
{
    eNanoVdbGrid_velocities = 0,
    eNanoVdbGrid_divergences = 1,
    eNanoVdbGrid_temperatures = 2,
    eNanoVdbGrid_fuels = 3,
    eNanoVdbGrid_burns = 4,
    eNanoVdbGrid_smokes = 5,
    eNanoVdbGrid_coupleRateVelocities = 6,
    eNanoVdbGrid_coupleRateDivergences = 7,
    eNanoVdbGrid_coupleRateTemperatures = 8,
    eNanoVdbGrid_coupleRateFuels = 9,
    eNanoVdbGrid_coupleRateBurns = 10,
    eNanoVdbGrid_coupleRateSmokes = 11,
    eNanoVdbGrid_distances = 12,
    eNanoVdbGrid_rgba8s = 13,
    eNanoVdbGrid_count = 14
};

NanoVdbGridArray nanoVdbGridArray(const FlowEmitterNanoVdbParams& params, int index);

// Couple rates for a record whose grids are filled: `rate` for every channel that some grid of
// the record drives (its value grid, its couple-rate grid, an rgba8 grid for the four density
// channels, or an imported buffer), 0 for the others, so that a channel without data keeps the
// simulation's values instead of being pulled to the record's uniform target. With `playback`
// every channel gets `rate`: the volume then replaces the simulation outright.
void setNanoVdbCoupleRates(FlowEmitterNanoVdbParams* params, float rate, bool playback);

FLOW_REFLECT_DECLARE(FlowEmitterNanoVdbParams);
FLOW_REFLECT_DECLARE(FlowGridEmitterNanoVdbParams);
