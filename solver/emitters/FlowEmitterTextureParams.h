// The record of one texture emitter: an oriented box driven by a grid of per-cell arrays.
// The grid matches it under the twin name FlowGridEmitterTextureParams.
#pragma once

#include "solver/params/FlowAssetParams.h"
#include "solver/params/FlowGridParams.h"
#include "solver/runtime/FlowReflect.h"

#include <cstddef>

#define FLOW_TEXTURE_ARRAY(type, name)                                                                         \
    const type* name;                                                                                          \
    FlowUint64 name##Count;                                                                                    \
    FlowUint64 name##Version

struct FlowEmitterTextureParams
{
    FlowUint64 luid; // keys the emitter's GPU arrays
    FlowBool32 enabled;
    FlowFloat4x4 localToWorld;
    FlowFloat4x4 localToWorldVelocity; // applied in the kernel when velocityIsWorldSpace is 0
    FlowBool32 velocityIsWorldSpace;
    FlowFloat3 position;
    int layer;
    int level;
    FlowFloat3 halfSize;
    float allocationScale;
    FlowFloat3 velocity;
    float divergence;
    float temperature;
    float fuel;
    float burn;
    float smoke;
    FlowBool32 colorIsSrgb;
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
    FlowUint textureWidth;
    FlowUint textureHeight;
    FlowUint textureDepth;
    FlowUint textureFirstElement;
    FlowBool32 textureIsColumnMajor;
    float minDistance;
    float maxDistance;
    FLOW_TEXTURE_ARRAY(float, textureDistances);
    FLOW_TEXTURE_ARRAY(FlowFloat3, textureVelocities);
    FLOW_TEXTURE_ARRAY(float, textureDivergences);
    FLOW_TEXTURE_ARRAY(float, textureTemperatures);
    FLOW_TEXTURE_ARRAY(float, textureFuels);
    FLOW_TEXTURE_ARRAY(float, textureBurns);
    FLOW_TEXTURE_ARRAY(float, textureSmokes);
    FLOW_TEXTURE_ARRAY(float, textureCoupleRateVelocities);
    FLOW_TEXTURE_ARRAY(float, textureCoupleRateDivergences);
    FLOW_TEXTURE_ARRAY(float, textureCoupleRateTemperatures);
    FLOW_TEXTURE_ARRAY(float, textureCoupleRateFuels);
    FLOW_TEXTURE_ARRAY(float, textureCoupleRateBurns);
    FLOW_TEXTURE_ARRAY(float, textureCoupleRateSmokes);
    FlowBool32 applyPostPressure;
};
#undef FLOW_TEXTURE_ARRAY

// The grid stores and hands over this record by size.
static_assert(sizeof(FlowEmitterTextureParams) == 616);
static_assert(offsetof(FlowEmitterTextureParams, textureDistances) == 296);
static_assert(offsetof(FlowEmitterTextureParams, applyPostPressure) == 608);

#define FLOW_TEXTURE_ARRAY_EMPTY nullptr, 0u, 0u
inline constexpr FlowEmitterTextureParams FlowEmitterTextureParams_default = {
    0u,                    // luid
    1u,                    // enabled
    FlowFloat4x4_identity, // localToWorld
    FlowFloat4x4_identity, // localToWorldVelocity
    0u,                    // velocityIsWorldSpace
    {0.f, 0.f, 0.f},       // position
    0, 0,                  // layer, level
    {10.f, 10.f, 10.f},    // halfSize
    1.f,                   // allocationScale
    {0.f, 0.f, 400.f},     // velocity
    0.f,                   // divergence
    0.5f, 0.8f, 0.f, 0.f,  // temperature, fuel, burn, smoke
    0u,                    // colorIsSrgb
    1.f, 1.f, 1.f, 1.f, 1.f, 1.f, // velocity, divergence, temperature, fuel, burn, smoke scales
    2.f, 0.f,              // coupleRateVelocity, coupleRateDivergence
    2.f, 2.f, 0.f, 0.f,    // coupleRateTemperature, Fuel, Burn, Smoke
    0u, 0u, 0u, 0u,        // texture width, height, depth, first element
    0u,                    // textureIsColumnMajor
    -0.25f, 0.25f,         // minDistance, maxDistance
    FLOW_TEXTURE_ARRAY_EMPTY, FLOW_TEXTURE_ARRAY_EMPTY, FLOW_TEXTURE_ARRAY_EMPTY, FLOW_TEXTURE_ARRAY_EMPTY,
    FLOW_TEXTURE_ARRAY_EMPTY, FLOW_TEXTURE_ARRAY_EMPTY, FLOW_TEXTURE_ARRAY_EMPTY, FLOW_TEXTURE_ARRAY_EMPTY,
    FLOW_TEXTURE_ARRAY_EMPTY, FLOW_TEXTURE_ARRAY_EMPTY, FLOW_TEXTURE_ARRAY_EMPTY, FLOW_TEXTURE_ARRAY_EMPTY,
    FLOW_TEXTURE_ARRAY_EMPTY,
    0u, // applyPostPressure
};
#undef FLOW_TEXTURE_ARRAY_EMPTY

FLOW_REFLECT_DECLARE(FlowEmitterTextureParams);
FLOW_REFLECT_DECLARE(FlowGridEmitterTextureParams);
