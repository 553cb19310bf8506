// Per-layer pressure projection switch: the `pressure` member of the grid's simulate layer record.
#pragma once

#include "solver/runtime/FlowReflect.h"

struct FlowPressureParams
{
    FlowBool32 enabled;
};

inline constexpr FlowPressureParams FlowPressureParams_default = {1u};

FLOW_REFLECT_DECLARE(FlowPressureParams);
