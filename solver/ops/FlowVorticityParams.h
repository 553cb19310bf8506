// Per-layer vorticity confinement controls: the `vorticity` member of the grid's simulate layer
// record.
#pragma once

#include "solver/runtime/FlowReflect.h"

struct FlowVorticityParams
{
    FlowBool32 enabled;
    float forceScale; // confinement strength per second
    float velocityMask;
    float constantMask;
    float densityMask;
    float velocityLogScale; // negative values act as 0
    float velocityLinearMask;
    float temperatureMask;
    float fuelMask;
    float burnMask;
    float smokeMask;
};
static_assert(sizeof(FlowVorticityParams) == 44);

inline constexpr FlowVorticityParams FlowVorticityParams_default = {1u,  0.6f, 1.f, 0.f, 0.f, 1.f,
                                                                    0.f, 0.f,  0.f, 0.f, 0.f};

FLOW_REFLECT_DECLARE(FlowVorticityParams);
