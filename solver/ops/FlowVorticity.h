// The vorticity operator: confinement of the velocity's small eddies followed by the chain of
// added forces (noise, pressure, typed forces, wind, geometric, disturbance, shredding, drag),
// each driven by its extension-settings record. Its output is the velocity after all of them.
#pragma once

#include "solver/ops/FlowOp.h"
#include "solver/ops/FlowVorticityParams.h"

struct FlowVorticityPinsIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    float deltaTime;                          // the substep's time
    const FlowVorticityParams* const* params; // one per sparse layer, in layer order
    FlowUint64 paramCount;
    FlowSparseTexture velocity;      // the velocity level
    FlowSparseTexture coarseDensity; // density at the velocity level's layout
};

struct FlowVorticityPinsOut
{
    FlowSparseTexture velocity;
};

FLOW_REFLECT_DECLARE(FlowVorticityPinsIn);
FLOW_REFLECT_DECLARE(FlowVorticityPinsOut);

FlowOpInterface* FlowOp_Vorticity_getOpInterface();
