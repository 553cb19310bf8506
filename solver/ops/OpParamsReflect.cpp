// Reflection records of the per-layer operator parameter records nested in the grid's simulate
// layer record.
#include "solver/ops/FlowAdvectionParams.h"
#include "solver/ops/FlowPressureParams.h"
#include "solver/ops/FlowSummaryParams.h"
#include "solver/ops/FlowVorticityParams.h"

// Describes five parameter records as data, so that generic code can walk their members by name
// and type and find their default values. Each block sets FLOW_REFLECT_TYPE to the record being
// described, lists its members between the begin and end macros, and clears the name again so that
// the next block can set its own. The channel record comes first and then serves as the member
// type of six entries in the combustion record, which makes that description nested. The
// vorticity, pressure and summary records are flat lists of switches and floats.
#define FLOW_REFLECT_TYPE FlowAdvectionChannelParams
// The member lines are kept by hand, so a field added to, renamed in or removed from a parameter
// struct needs the same change in its block here. The type given on a line has to agree with the
// struct: a FlowBool32 switch is listed as such and not as a float. The end macro takes the
// address of the record's default constant, so new defaults are set in the parameter header and
// need no edit here; vorticity, for example, starts enabled with a forceScale of 0.6.
FLOW_REFLECT_BEGIN(FlowAdvectionChannelParams)
FLOW_REFLECT_VALUE(float, secondOrderBlendThreshold, 0u, nullptr)
FLOW_REFLECT_VALUE(float, secondOrderBlendFactor, 0u, nullptr)
FLOW_REFLECT_VALUE(float, damping, 0u, nullptr)
FLOW_REFLECT_VALUE(float, fade, 0u, nullptr)
FLOW_REFLECT_END(FlowAdvectionChannelParams, &FlowAdvectionChannelParams_default)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowAdvectionCombustionParams
FLOW_REFLECT_BEGIN(FlowAdvectionCombustionParams)
FLOW_REFLECT_VALUE(FlowBool32, enabled, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, downsampleEnabled, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, combustionEnabled, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, forceFadeEnabled, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowAdvectionChannelParams, velocity, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowAdvectionChannelParams, divergence, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowAdvectionChannelParams, temperature, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowAdvectionChannelParams, fuel, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowAdvectionChannelParams, burn, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowAdvectionChannelParams, smoke, 0u, nullptr)
FLOW_REFLECT_VALUE(float, ignitionTemp, 0u, nullptr)
FLOW_REFLECT_VALUE(float, burnPerTemp, 0u, nullptr)
FLOW_REFLECT_VALUE(float, fuelPerBurn, 0u, nullptr)
FLOW_REFLECT_VALUE(float, tempPerBurn, 0u, nullptr)
FLOW_REFLECT_VALUE(float, smokePerBurn, 0u, nullptr)
FLOW_REFLECT_VALUE(float, divergencePerBurn, 0u, nullptr)
FLOW_REFLECT_VALUE(float, buoyancyPerTemp, 0u, nullptr)
FLOW_REFLECT_VALUE(float, buoyancyPerSmoke, 0u, nullptr)
FLOW_REFLECT_VALUE(float, buoyancyMaxSmoke, 0u, nullptr)
FLOW_REFLECT_VALUE(float, coolingRate, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowFloat3, gravity, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, globalFetch, 0u, nullptr)
FLOW_REFLECT_END(FlowAdvectionCombustionParams, &FlowAdvectionCombustionParams_default)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowVorticityParams
FLOW_REFLECT_BEGIN(FlowVorticityParams)
FLOW_REFLECT_VALUE(FlowBool32, enabled, 0u, nullptr)
FLOW_REFLECT_VALUE(float, forceScale, 0u, nullptr)
FLOW_REFLECT_VALUE(float, velocityMask, 0u, nullptr)
FLOW_REFLECT_VALUE(float, constantMask, 0u, nullptr)
FLOW_REFLECT_VALUE(float, densityMask, 0u, nullptr)
FLOW_REFLECT_VALUE(float, velocityLogScale, 0u, nullptr)
FLOW_REFLECT_VALUE(float, velocityLinearMask, 0u, nullptr)
FLOW_REFLECT_VALUE(float, temperatureMask, 0u, nullptr)
FLOW_REFLECT_VALUE(float, fuelMask, 0u, nullptr)
FLOW_REFLECT_VALUE(float, burnMask, 0u, nullptr)
FLOW_REFLECT_VALUE(float, smokeMask, 0u, nullptr)
FLOW_REFLECT_END(FlowVorticityParams, &FlowVorticityParams_default)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowPressureParams
FLOW_REFLECT_BEGIN(FlowPressureParams)
FLOW_REFLECT_VALUE(FlowBool32, enabled, 0u, nullptr)
FLOW_REFLECT_END(FlowPressureParams, &FlowPressureParams_default)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowSummaryAllocateParams
FLOW_REFLECT_BEGIN(FlowSummaryAllocateParams)
FLOW_REFLECT_VALUE(FlowBool32, enabled, 0u, nullptr)
FLOW_REFLECT_VALUE(float, smokeThreshold, 0u, nullptr)
FLOW_REFLECT_VALUE(float, speedThreshold, 0u, nullptr)
FLOW_REFLECT_VALUE(float, speedThresholdMinSmoke, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, enableNeighborAllocation, 0u, nullptr)
FLOW_REFLECT_END(FlowSummaryAllocateParams, &FlowSummaryAllocateParams_default)
#undef FLOW_REFLECT_TYPE
