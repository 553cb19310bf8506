// Per-layer advection and combustion controls: the `advection` member of the grid's simulate
// layer record, read by the two combustion advection operators.
#pragma once

#include "solver/runtime/FlowReflect.h"

struct FlowAdvectionChannelParams
{
    float secondOrderBlendThreshold;
    float secondOrderBlendFactor;
    float damping; // fraction removed per unit of time (above 1 acts as 1)
    float fade;    // constant amount removed per unit of time, toward zero
};

inline constexpr FlowAdvectionChannelParams FlowAdvectionChannelParams_default = {0.5f, 0.001f, 0.01f, 0.f};

struct FlowAdvectionCombustionParams
{
    FlowBool32 enabled;
    FlowBool32 downsampleEnabled;
    FlowBool32 combustionEnabled;
    FlowBool32 forceFadeEnabled;
    FlowAdvectionChannelParams velocity;
    FlowAdvectionChannelParams divergence;
    FlowAdvectionChannelParams temperature;
    FlowAdvectionChannelParams fuel;
    FlowAdvectionChannelParams burn;
    FlowAdvectionChannelParams smoke;
    float ignitionTemp;
    float burnPerTemp;
    float fuelPerBurn;
    float tempPerBurn;
    float smokePerBurn;
    float divergencePerBurn;
    float buoyancyPerTemp;
    float buoyancyPerSmoke;
    float buoyancyMaxSmoke;
    float coolingRate;
    FlowFloat3 gravity;
    FlowBool32 globalFetch;
};
static_assert(sizeof(FlowAdvectionCombustionParams) == 168);

inline constexpr FlowAdvectionCombustionParams FlowAdvectionCombustionParams_default = {
    1u, 1u, 1u, 0u,
    {0.001f, 0.5f, 0.01f, 1.f},  // velocity
    {0.001f, 0.5f, 0.01f, 1.f},  // divergence
    {0.001f, 0.9f, 0.f, 0.f},    // temperature
    {0.001f, 0.9f, 0.f, 0.f},    // fuel
    {0.001f, 0.9f, 0.f, 0.f},    // burn
    {0.001f, 0.9f, 0.3f, 0.65f}, // smoke
    0.05f, 4.f, 0.25f, 5.f, 3.f, 0.f, 2.f, 0.f, 1.f, 1.5f,
    {0.f, 0.f, -100.f},
    0u};

FLOW_REFLECT_DECLARE(FlowAdvectionChannelParams);
FLOW_REFLECT_DECLARE(FlowAdvectionCombustionParams);
