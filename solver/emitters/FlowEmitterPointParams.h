// The record of one point emitter: what the engine's particle feed fills for each point source
// and what the point allocate and emit operators read. The grid matches it under the twin name
// FlowGridEmitterPointParams (same fields, size and default).
//
// Every array field is versioned: a pointer, then its FlowUint64 element count and version,
// named after the field with the suffixes Count and Version. A per-point array is used for the
// points whose index is below its count; the other points take the record's scalar.
#pragma once

#include "solver/params/FlowAssetParams.h"
#include "solver/params/FlowGridParams.h"
#include "solver/runtime/FlowReflect.h"

#include <cstddef>

struct FlowEmitterPointParams
{
    FlowUint64 luid; // emitter identity; keys the point-attribute upload
    const FlowUint64* pointsLuids;
    FlowUint64 pointsLuidsCount;
    FlowUint64 pointsLuidsVersion;
    FlowBool32 enabled;
    FlowBool32 followVisibility;
    FlowFloat4x4 localToWorld;         // point positions, row vector times matrix
    FlowFloat4x4 localToWorldVelocity; // velocities when velocityIsWorldSpace is 0
    FlowBool32 velocityIsWorldSpace;
    FlowUint numSubSteps; // 0 counts as 1, at most 256
    int layer;
    int level;
    int levelCount;
    FlowBool32 allocateMask;
    FlowFloat3 velocity; // target of points without their own velocity; also their displacement
    float divergence;
    float temperature;
    float fuel;
    float burn;
    float smoke;
    FlowBool32 colorIsSrgb;
    float widthScale;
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
    const FlowFloat3* pointPositions; // emitter frame; their count is the point count
    FlowUint64 pointPositionsCount;
    FlowUint64 pointPositionsVersion;
    const float* pointWidths; // world radius per point
    FlowUint64 pointWidthsCount;
    FlowUint64 pointWidthsVersion;
    const FlowBool32* pointAllocateMasks;
    FlowUint64 pointAllocateMasksCount;
    FlowUint64 pointAllocateMasksVersion;
    const FlowFloat3* pointVelocities;
    FlowUint64 pointVelocitiesCount;
    FlowUint64 pointVelocitiesVersion;
    const float* pointDivergences;
    FlowUint64 pointDivergencesCount;
    FlowUint64 pointDivergencesVersion;
    const FlowFloat3* pointColors; // override temperature, fuel and burn
    FlowUint64 pointColorsCount;
    FlowUint64 pointColorsVersion;
    const float* pointTemperatures;
    FlowUint64 pointTemperaturesCount;
    FlowUint64 pointTemperaturesVersion;
    const float* pointFuels;
    FlowUint64 pointFuelsCount;
    FlowUint64 pointFuelsVersion;
    const float* pointBurns;
    FlowUint64 pointBurnsCount;
    FlowUint64 pointBurnsVersion;
    const float* pointSmokes;
    FlowUint64 pointSmokesCount;
    FlowUint64 pointSmokesVersion;
    const float* pointCoupleRateVelocities;
    FlowUint64 pointCoupleRateVelocitiesCount;
    FlowUint64 pointCoupleRateVelocitiesVersion;
    const float* pointCoupleRateDivergences;
    FlowUint64 pointCoupleRateDivergencesCount;
    FlowUint64 pointCoupleRateDivergencesVersion;
    const float* pointCoupleRateTemperatures;
    FlowUint64 pointCoupleRateTemperaturesCount;
    FlowUint64 pointCoupleRateTemperaturesVersion;
    const float* pointCoupleRateFuels;
    FlowUint64 pointCoupleRateFuelsCount;
    FlowUint64 pointCoupleRateFuelsVersion;
    const float* pointCoupleRateBurns;
    FlowUint64 pointCoupleRateBurnsCount;
    FlowUint64 pointCoupleRateBurnsVersion;
    const float* pointCoupleRateSmokes;
    FlowUint64 pointCoupleRateSmokesCount;
    FlowUint64 pointCoupleRateSmokesVersion;
    FlowBool32 applyPostPressure; // velocity emission after the pressure solve
    FlowBool32 enableStreaming;
    FlowBool32 streamOnce;
    FlowBool32 streamClearAtStart;
    FlowUint streamingBatchSize; // point budget of one streaming window
    FlowBool32 updateCoarseDensity;
    FlowBool32 enableInterpolation;
    FlowUint voxelsPerPoint; // 0 counts as 8, at most 32768
};

// The grid stores and hands over this record by size; keep the layout fixed.
static_assert(sizeof(FlowEmitterPointParams) == FlowGridEmitterPointParams_elementSize);
static_assert(offsetof(FlowEmitterPointParams, enabled) == 32);
static_assert(offsetof(FlowEmitterPointParams, localToWorld) == 40);
static_assert(offsetof(FlowEmitterPointParams, velocityIsWorldSpace) == 168);
static_assert(offsetof(FlowEmitterPointParams, velocity) == 192);
static_assert(offsetof(FlowEmitterPointParams, coupleRateSmoke) == 276);
static_assert(offsetof(FlowEmitterPointParams, pointPositions) == 280);
static_assert(offsetof(FlowEmitterPointParams, pointCoupleRateSmokes) == 640);
static_assert(offsetof(FlowEmitterPointParams, applyPostPressure) == 664);
static_assert(offsetof(FlowEmitterPointParams, voxelsPerPoint) == 692);

// Default instance: enabled, identity transforms, targets velocity (0, 0, 100), temperature,
// fuel and smoke 2, couple rates 200 for velocity, temperature, fuel and smoke, all scales 1,
// streaming batch 1048576 points, 8 voxels per point, every array empty.
inline constexpr FlowEmitterPointParams FlowEmitterPointParams_default = {
    0u,                                  // luid
    nullptr, 0u, 0u,                     // pointsLuids
    1u,                                  // enabled
    0u,                                  // followVisibility
    FlowFloat4x4_identity,               // localToWorld
    FlowFloat4x4_identity,               // localToWorldVelocity
    0u,                                  // velocityIsWorldSpace
    1u,                                  // numSubSteps
    0,                                   // layer
    0,                                   // level
    1,                                   // levelCount
    1u,                                  // allocateMask
    {0.f, 0.f, 100.f},                   // velocity
    0.f,                                 // divergence
    2.f,                                 // temperature
    2.f,                                 // fuel
    0.f,                                 // burn
    2.f,                                 // smoke
    0u,                                  // colorIsSrgb
    1.f, 1.f, 1.f, 1.f, 1.f, 1.f, 1.f,   // width, velocity, divergence, temperature, fuel, burn, smoke scales
    200.f, 0.f, 200.f, 200.f, 0.f, 200.f, // couple rates velocity, divergence, temperature, fuel, burn, smoke
    nullptr, 0u, 0u,                     // pointPositions
    nullptr, 0u, 0u,                     // pointWidths
    nullptr, 0u, 0u,                     // pointAllocateMasks
    nullptr, 0u, 0u,                     // pointVelocities
    nullptr, 0u, 0u,                     // pointDivergences
    nullptr, 0u, 0u,                     // pointColors
    nullptr, 0u, 0u,                     // pointTemperatures
    nullptr, 0u, 0u,                     // pointFuels
    nullptr, 0u, 0u,                     // pointBurns
    nullptr, 0u, 0u,                     // pointSmokes
    nullptr, 0u, 0u,                     // pointCoupleRateVelocities
    nullptr, 0u, 0u,                     // pointCoupleRateDivergences
    nullptr, 0u, 0u,                     // pointCoupleRateTemperatures
    nullptr, 0u, 0u,                     // pointCoupleRateFuels
    nullptr, 0u, 0u,                     // pointCoupleRateBurns
    nullptr, 0u, 0u,                     // pointCoupleRateSmokes
    0u,                                  // applyPostPressure
    0u,                                  // enableStreaming
    0u,                                  // streamOnce
    0u,                                  // streamClearAtStart
    1048576u,                            // streamingBatchSize
    0u,                                  // updateCoarseDensity
    0u,                                  // enableInterpolation
    8u,                                  // voxelsPerPoint
};

FLOW_REFLECT_DECLARE(FlowEmitterPointParams);
FLOW_REFLECT_DECLARE(FlowGridEmitterPointParams);
