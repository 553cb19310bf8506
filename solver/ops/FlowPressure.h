// The pressure projection operator: makes the velocity field divergence-free once per velocity
// substep, around the colliders of the extension settings.
#pragma once

#include "solver/ops/FlowOp.h"
#include "solver/ops/FlowPressureParams.h"

struct FlowPressurePinsIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    const FlowPressureParams* const* params; // one per layer of the velocity's sparse params
    FlowUint64 paramCount;
    FlowSparseTexture velocity;
};

struct FlowPressurePinsOut
{
    FlowSparseTexture velocity;
};

FLOW_REFLECT_DECLARE(FlowPressurePinsIn);
FLOW_REFLECT_DECLARE(FlowPressurePinsOut);

// Type name "FlowPressure".
FlowOpInterface* FlowOp_Pressure_getOpInterface();
