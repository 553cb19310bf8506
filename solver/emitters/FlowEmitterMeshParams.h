// The record of one mesh emitter or mesh collider: a polygon list whose surface band emits.
// The grid matches it under the twin name FlowGridEmitterMeshParams (same fields, size and default).
//
// Every array field is versioned: a pointer, then its FlowUint64 element count and version,
// named after the field with the suffixes Count and Version. Per-corner arrays are indexed by
// the corner's position in meshFaceVertexIndices, per-vertex arrays by the vertex index; an
// element beyond an array's count takes the record's scalar.
#pragma once

#include "solver/params/FlowAssetParams.h"
#include "solver/params/FlowGridParams.h"
#include "solver/runtime/FlowReflect.h"

#include <cstddef>

#define FLOW_MESH_ARRAY(type, name)                                                                            \
    const type* name;                                                                                          \
    FlowUint64 name##Count;                                                                                    \
    FlowUint64 name##Version

struct FlowEmitterMeshParams
{
    FlowUint64 luid; // keys the emitter's GPU arrays and its block set; unique per record
    FlowBool32 enabled;
    FlowFloat4x4 localToWorld;         // mesh frame, row vector times matrix
    FlowFloat4x4 localToWorldVelocity; // velocities when velocityIsWorldSpace is 0
    FlowBool32 velocityIsWorldSpace;
    FlowUint numSubSteps; // motion sweep per substep; 0 counts as 1, at most 256
    int layer;
    int level;
    float minDistance; // signed-distance band in world units, negative inside
    float maxDistance;
    FlowBool32 allocateMask;
    FlowFloat3 velocity; // default target and default vertex velocity of the sweep
    float divergence;
    float temperature;
    float fuel;
    float burn;
    float smoke;
    FlowBool32 orientationLeftHanded; // flips the sign of the distance
    FlowBool32 colorIsSrgb;
    float velocityScale; // also scales the sweep velocity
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
    FLOW_MESH_ARRAY(int, meshSubsetFaceCounts); // carried, read by nothing
    FLOW_MESH_ARRAY(int, meshSubsetLayers);     // carried, read by nothing
    FLOW_MESH_ARRAY(FlowBool32, meshSubsetEnableds); // carried, read by nothing
    FLOW_MESH_ARRAY(FlowFloat3, meshPositions);
    FLOW_MESH_ARRAY(int, meshFaceVertexIndices); // faces concatenated
    FLOW_MESH_ARRAY(int, meshFaceVertexCounts);  // a face of n >= 3 corners is the fan (0, k+1, k+2)
    FLOW_MESH_ARRAY(FlowFloat3, meshVelocities); // per vertex
    FLOW_MESH_ARRAY(float, meshDivergences);
    FLOW_MESH_ARRAY(FlowFloat3, meshColors); // replace the temperature, fuel and burn targets
    FLOW_MESH_ARRAY(float, meshTemperatures);
    FLOW_MESH_ARRAY(float, meshFuels);
    FLOW_MESH_ARRAY(float, meshBurns);
    FLOW_MESH_ARRAY(float, meshSmokes);
    FLOW_MESH_ARRAY(float, meshCoupleRateVelocities);
    FLOW_MESH_ARRAY(float, meshCoupleRateDivergences);
    FLOW_MESH_ARRAY(float, meshCoupleRateTemperatures);
    FLOW_MESH_ARRAY(float, meshCoupleRateFuels);
    FLOW_MESH_ARRAY(float, meshCoupleRateBurns);
    FLOW_MESH_ARRAY(float, meshCoupleRateSmokes);
    float physicsVelocityScale; // weight of the velocity implied by the mesh's motion
    FlowBool32 applyPostPressure;
    FlowBool32 isPhysicsCollision; // replicated onto every physics-collision layer
};
#undef FLOW_MESH_ARRAY

// The grid stores and hands over this record by size; keep the layout fixed.
static_assert(sizeof(FlowEmitterMeshParams) == FlowGridEmitterMeshParams_elementSize);
static_assert(offsetof(FlowEmitterMeshParams, enabled) == 8);
static_assert(offsetof(FlowEmitterMeshParams, localToWorld) == 12);
static_assert(offsetof(FlowEmitterMeshParams, velocityIsWorldSpace) == 140);
static_assert(offsetof(FlowEmitterMeshParams, minDistance) == 156);
static_assert(offsetof(FlowEmitterMeshParams, velocity) == 168);
static_assert(offsetof(FlowEmitterMeshParams, coupleRateSmoke) == 252);
static_assert(offsetof(FlowEmitterMeshParams, meshSubsetFaceCounts) == 256);
static_assert(offsetof(FlowEmitterMeshParams, meshPositions) == 328);
static_assert(offsetof(FlowEmitterMeshParams, meshCoupleRateSmokes) == 688);
static_assert(offsetof(FlowEmitterMeshParams, physicsVelocityScale) == 712);
static_assert(offsetof(FlowEmitterMeshParams, isPhysicsCollision) == 720);

// Default instance: enabled, identity transforms, one sub-step, band [-0.8, 0.3], allocating,
// targets velocity (0, 0, 100), temperature 2, fuel 0.8, smoke 2, all scales 1, couple rates
// 2 (velocity), 10 (temperature), 2 (fuel), 2 (smoke), every array empty.
#define FLOW_MESH_ARRAY_EMPTY nullptr, 0u, 0u
inline constexpr FlowEmitterMeshParams FlowEmitterMeshParams_default = {
    0u,                           // luid
    1u,                           // enabled
    FlowFloat4x4_identity,        // localToWorld
    FlowFloat4x4_identity,        // localToWorldVelocity
    0u,                           // velocityIsWorldSpace
    1u,                           // numSubSteps
    0, 0,                         // layer, level
    -0.8f, 0.3f,                  // minDistance, maxDistance
    1u,                           // allocateMask
    {0.f, 0.f, 100.f},            // velocity
    0.f,                          // divergence
    2.f, 0.8f, 0.f, 2.f,          // temperature, fuel, burn, smoke
    0u,                           // orientationLeftHanded
    0u,                           // colorIsSrgb
    1.f, 1.f, 1.f, 1.f, 1.f, 1.f, // velocity, divergence, temperature, fuel, burn, smoke scales
    2.f, 0.f,                     // coupleRateVelocity, coupleRateDivergence
    10.f, 2.f, 0.f, 2.f,          // coupleRateTemperature, Fuel, Burn, Smoke
    FLOW_MESH_ARRAY_EMPTY, FLOW_MESH_ARRAY_EMPTY, FLOW_MESH_ARRAY_EMPTY, FLOW_MESH_ARRAY_EMPTY,
    FLOW_MESH_ARRAY_EMPTY, FLOW_MESH_ARRAY_EMPTY, FLOW_MESH_ARRAY_EMPTY, FLOW_MESH_ARRAY_EMPTY,
    FLOW_MESH_ARRAY_EMPTY, FLOW_MESH_ARRAY_EMPTY, FLOW_MESH_ARRAY_EMPTY, FLOW_MESH_ARRAY_EMPTY,
    FLOW_MESH_ARRAY_EMPTY, FLOW_MESH_ARRAY_EMPTY, FLOW_MESH_ARRAY_EMPTY, FLOW_MESH_ARRAY_EMPTY,
    FLOW_MESH_ARRAY_EMPTY, FLOW_MESH_ARRAY_EMPTY, FLOW_MESH_ARRAY_EMPTY,
    0.f, // physicsVelocityScale
    0u,  // applyPostPressure
    0u,  // isPhysicsCollision
};
#undef FLOW_MESH_ARRAY_EMPTY

FLOW_REFLECT_DECLARE(FlowEmitterMeshParams);
FLOW_REFLECT_DECLARE(FlowGridEmitterMeshParams);
