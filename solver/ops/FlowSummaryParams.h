// Per-layer block-keeping thresholds of the summary pass: the `summaryAllocate` member of the
// grid's simulate layer record.
#pragma once

#include "solver/runtime/FlowReflect.h"

struct FlowSummaryAllocateParams
{
    FlowBool32 enabled;
    float smokeThreshold;         // smoke above this keeps a block
    float speedThreshold;         // speed above this keeps a block (with speedThresholdMinSmoke)
    float speedThresholdMinSmoke; // smoke needed for the speed rule
    FlowBool32 enableNeighborAllocation;
};

inline constexpr FlowSummaryAllocateParams FlowSummaryAllocateParams_default = {1u, 0.02f, 1.f, 0.f, 1u};

FLOW_REFLECT_DECLARE(FlowSummaryAllocateParams);
