// The record of one sphere emitter. The grid matches it under the twin name
// FlowGridEmitterSphereParams (same fields, size and default).
//
// The sphere reads its matrices as row-vector transforms: a point p of the frame lies at
// (p, 1) x localToWorld, the translation being the fourth stored row; velocity as (v, 0) x M.
#pragma once

#include "solver/params/FlowAssetParams.h"
#include "solver/params/FlowGridParams.h"
#include "solver/runtime/FlowReflect.h"

#include <cstddef>

struct FlowEmitterSphereParams
{
    FlowUint64 luid;
    FlowBool32 enabled;
    FlowFloat4x4 localToWorld;
    FlowFloat4x4 localToWorldVelocity;
    FlowBool32 velocityIsWorldSpace;
    FlowFloat3 position; // centre in the emitter frame
    int layer;
    int level;
    float radius;
    FlowBool32 radiusIsWorldSpace; // the frame is reduced to the translation of the centre
    float allocationScale;
    FlowFloat3 velocity;
    float divergence;
    float temperature;
    float fuel;
    float burn;
    float smoke;
    float coupleRateVelocity;
    float coupleRateDivergence;
    float coupleRateTemperature;
    float coupleRateFuel;
    float coupleRateBurn;
    float coupleRateSmoke;
    FlowUint numSubSteps; // motion sub-steps per call, used clamped to 1..32
    float physicsVelocityScale;
    FlowBool32 applyPostPressure;
    FlowBool32 multisample;
    FlowUint numTraceSamples; // velocity back-trace steps, at most 256 taken
    float traceDeltaTime;
    // Where this call's motion starts, in the emitter frame. When set, the sweep runs from there
    // to `position` and the memory of the last call is not read: a caller that restores an earlier
    // state, or steps the same time twice, gets the same sweep.
    FlowFloat3 previousPosition;
    FlowBool32 sweepFromPreviousPosition;
};

static_assert(sizeof(FlowEmitterSphereParams) == FlowGridEmitterSphereParams_elementSize);
static_assert(offsetof(FlowEmitterSphereParams, localToWorld) == 12);
static_assert(offsetof(FlowEmitterSphereParams, position) == 144);
static_assert(offsetof(FlowEmitterSphereParams, radius) == 164);
static_assert(offsetof(FlowEmitterSphereParams, velocity) == 176);
static_assert(offsetof(FlowEmitterSphereParams, numSubSteps) == 232);
static_assert(offsetof(FlowEmitterSphereParams, traceDeltaTime) == 252);
static_assert(offsetof(FlowEmitterSphereParams, sweepFromPreviousPosition) == 268);

inline constexpr FlowEmitterSphereParams FlowEmitterSphereParams_default = {
    0u,                    // luid
    1u,                    // enabled
    FlowFloat4x4_identity, // localToWorld
    FlowFloat4x4_identity, // localToWorldVelocity
    0u,                    // velocityIsWorldSpace
    {0.f, 0.f, 0.f},       // position
    0,                     // layer
    0,                     // level
    10.f,                  // radius
    1u,                    // radiusIsWorldSpace
    1.f,                   // allocationScale
    {0.f, 0.f, 400.f},     // velocity
    0.f,                   // divergence
    0.5f,                  // temperature
    0.8f,                  // fuel
    0.f,                   // burn
    0.f,                   // smoke
    2.f, 0.f, 2.f, 2.f, 0.f, 0.f, // couple rates velocity, divergence, temperature, fuel, burn, smoke
    1u,                    // numSubSteps
    0.f,                   // physicsVelocityScale
    0u,                    // applyPostPressure
    0u,                    // multisample
    0u,                    // numTraceSamples
    0.016f,                // traceDeltaTime
    {0.f, 0.f, 0.f},       // previousPosition
    0u,                    // sweepFromPreviousPosition
};

FLOW_REFLECT_DECLARE(FlowEmitterSphereParams);
FLOW_REFLECT_DECLARE(FlowGridEmitterSphereParams);
