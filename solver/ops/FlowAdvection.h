// The advection operators: the two combustion operators that move density and velocity through
// the velocity field once per substep and run the fire chemistry, and the simple self-advection
// operator of the same family. Their pins, getters and the detail-turbulence knobs.
#pragma once

#include "solver/ops/FlowAdvectionParams.h"
#include "solver/ops/FlowOp.h"

struct FlowAdvectionCombustionVelocityPinsIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    float deltaTime;
    const FlowAdvectionCombustionParams* const* params; // one per layer
    FlowUint64 paramCount;
    FlowSparseTexture velocity;
    FlowSparseTexture voxelWeight;
    FlowSparseTexture velocityTemp; // optional scratch (null transient: the operator takes its own)
    FlowSparseTexture density;
    FlowSparseTexture densityCoarse;
};

struct FlowAdvectionCombustionVelocityPinsOut
{
    FlowSparseTexture velocity;
    FlowSparseTexture voxelWeight;
    FlowSparseTexture densityCoarse;
};

struct FlowAdvectionCombustionDensityPinsIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    float deltaTime;
    const FlowAdvectionCombustionParams* const* params; // one per layer
    FlowUint64 paramCount;
    FlowSparseTexture velocity;
    FlowSparseTexture density;
    FlowSparseTexture voxelWeight;
    FlowSparseTexture densityTemp; // optional scratch
};

struct FlowAdvectionCombustionDensityPinsOut
{
    FlowSparseTexture density;
    FlowSparseTexture voxelWeight;
};

struct FlowAdvectionSimplePinsIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    float deltaTime; // not used: the step is fixed
    FlowSparseTexture velocity;
};

struct FlowAdvectionSimplePinsOut
{
    FlowSparseTexture velocity;
};

FLOW_REFLECT_DECLARE(FlowAdvectionCombustionVelocityPinsIn);
FLOW_REFLECT_DECLARE(FlowAdvectionCombustionVelocityPinsOut);
FLOW_REFLECT_DECLARE(FlowAdvectionCombustionDensityPinsIn);
FLOW_REFLECT_DECLARE(FlowAdvectionCombustionDensityPinsOut);
FLOW_REFLECT_DECLARE(FlowAdvectionSimplePinsIn);
FLOW_REFLECT_DECLARE(FlowAdvectionSimplePinsOut);

FlowOpInterface* FlowOp_AdvectionCombustionVelocity_getOpInterface();
FlowOpInterface* FlowOp_AdvectionCombustionDensity_getOpInterface();
FlowOpInterface* FlowOp_AdvectionSimple_getOpInterface();

// Process-wide knobs of the density operator's synthetic detail turbulence (strength 0: off).
// Set them between frames: the density operator reads them while it records.
extern "C" void FlowAdvection_setDetailTurb(float strength, float scaleInv, float animTime);
