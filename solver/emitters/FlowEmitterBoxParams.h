// The record of one box emitter (boxes, cylinders and tori of the effect's emitter slots, and the
// phantom boxes of analytic colliders). The grid matches it under the twin name
// FlowGridEmitterBoxParams (same fields, size and default).
//
// The box reads `localToWorld` (and its history) as a column-vector transform: the stored rows
// are the rows of the matrix that multiplies (p, 1), the translation is the fourth element of the
// first three rows. `localToWorldVelocity` is read the same way, so velocity turns with the box.
#pragma once

#include "solver/params/FlowAssetParams.h"
#include "solver/params/FlowGridParams.h"
#include "solver/runtime/FlowReflect.h"

#include <cstddef>

struct FlowEmitterBoxParams
{
    FlowUint64 luid;
    FlowBool32 enabled;
    FlowFloat4x4 localToWorld;
    FlowFloat4x4 localToWorldVelocity;
    FlowBool32 velocityIsWorldSpace;
    FlowFloat3 position; // box centre in the box frame
    int layer;
    int level;
    FlowFloat3 halfSize;
    float allocationScale; // factor on halfSize for allocation; at or below 0 nothing is allocated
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
    float physicsVelocityScale;
    FlowBool32 applyPostPressure;
    FlowBool32 multisample;
    const FlowFloat4* clippingPlanes; // (nx, ny, nz, d) in the box frame
    FlowUint64 clippingPlanesCount;
    const FlowUint* clippingPlaneCounts; // planes per clipping region
    FlowUint64 clippingPlaneCountsCount;
    FlowBool32 isPhysicsCollision; // one instance per physics-collision layer
    FlowBool32 allLayers;          // one instance per layer of the layout
};

static_assert(sizeof(FlowEmitterBoxParams) == FlowGridEmitterBoxParams_elementSize);
static_assert(offsetof(FlowEmitterBoxParams, localToWorld) == 12);
static_assert(offsetof(FlowEmitterBoxParams, position) == 144);
static_assert(offsetof(FlowEmitterBoxParams, halfSize) == 164);
static_assert(offsetof(FlowEmitterBoxParams, coupleRateSmoke) == 232);
static_assert(offsetof(FlowEmitterBoxParams, clippingPlanes) == 248);
static_assert(offsetof(FlowEmitterBoxParams, isPhysicsCollision) == 280);

inline constexpr FlowEmitterBoxParams FlowEmitterBoxParams_default = {
    0u,                    // luid
    1u,                    // enabled
    FlowFloat4x4_identity, // localToWorld
    FlowFloat4x4_identity, // localToWorldVelocity
    0u,                    // velocityIsWorldSpace
    {0.f, 0.f, 0.f},       // position
    0,                     // layer
    0,                     // level
    {10.f, 10.f, 10.f},    // halfSize
    1.f,                   // allocationScale
    {0.f, 0.f, 400.f},     // velocity
    0.f,                   // divergence
    0.5f,                  // temperature
    0.8f,                  // fuel
    0.f,                   // burn
    0.f,                   // smoke
    2.f, 0.f, 2.f, 2.f, 0.f, 0.f, // couple rates velocity, divergence, temperature, fuel, burn, smoke
    0.f,                   // physicsVelocityScale
    0u,                    // applyPostPressure
    0u,                    // multisample
    nullptr, 0u,           // clippingPlanes
    nullptr, 0u,           // clippingPlaneCounts
    0u,                    // isPhysicsCollision
    0u,                    // allLayers
};

FLOW_REFLECT_DECLARE(FlowEmitterBoxParams);
FLOW_REFLECT_DECLARE(FlowGridEmitterBoxParams);
