// The core operator list handed to the grid, the reflection of the operator table and that list,
// and the getters this system answers with null. The extension list (emitters and drawing) is
// filled beside the grid, so that this folder needs neither of those.
#include "solver/ops/FlowAdvection.h"
#include "solver/ops/FlowOp.h"
#include "solver/ops/FlowPressure.h"
#include "solver/ops/FlowSummary.h"
#include "solver/ops/FlowVorticity.h"

#define FLOW_REFLECT_TYPE FlowOpInterface
FLOW_REFLECT_BEGIN(FlowOpInterface)
FLOW_REFLECT_POINTER(char, opTypename, 0u, nullptr)
FLOW_REFLECT_POINTER(FlowOpGraph, opGraph, 0u, nullptr)
FLOW_REFLECT_POINTER(FlowReflectDataType, pinsIn, 0u, nullptr)
FLOW_REFLECT_POINTER(FlowReflectDataType, pinsOut, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(create, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(destroy, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(execute, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(executeGroup, 0u, nullptr)
FLOW_REFLECT_END(FlowOpInterface, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowOpList
FLOW_REFLECT_BEGIN(FlowOpList)
FLOW_REFLECT_FUNCTION_POINTER(getOpGraphInterface, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(getOpRuntimeInterface, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(getSparseInterface, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(pSparseNanoVdbExport, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(pAdvectionSimple, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(pAdvectionCombustionDensity, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(pAdvectionCombustionVelocity, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(pPressure, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(pVorticity, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(pSummary, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(pSummaryAllocate, 0u, nullptr)
FLOW_REFLECT_END(FlowOpList, nullptr)
#undef FLOW_REFLECT_TYPE


void* FlowGetOpGraphInterface()
{
    return nullptr;
}

void* FlowGetOpRuntimeInterface()
{
    return nullptr;
}

void* FlowGetDeviceInterface_vulkan()
{
    return nullptr;
}

void* FlowGetDeviceInterface_cpu()
{
    return nullptr;
}

void* FlowGetDeviceInterface(FlowUint api)
{
    if (api == 1u)
    {
        return FlowGetDeviceInterface_vulkan();
    }
    if (api == 3u)
    {
        return FlowGetDeviceInterface_cpu();
    }
    return nullptr;
}

// Each operator's getter takes its slot here as the operator lands in the build; until then the
// slot stays null and the grid leaves it absent. One slot per line keeps those edits apart.
FlowOpList* FlowGetOpList()
{
    static FlowOpList list{};
    list.interfaceReflectDataType = &FlowOpList_FlowReflectDataType;
    list.getOpGraphInterface = FlowGetOpGraphInterface;
    list.getOpRuntimeInterface = FlowGetOpRuntimeInterface;
    list.getSparseInterface = FlowGetSparseInterface;

    list.pSparseNanoVdbExport = FlowOp_SparseNanoVdbExport_getOpInterface;

    list.pAdvectionSimple = FlowOp_AdvectionSimple_getOpInterface;

    list.pAdvectionCombustionDensity = FlowOp_AdvectionCombustionDensity_getOpInterface;

    list.pAdvectionCombustionVelocity = FlowOp_AdvectionCombustionVelocity_getOpInterface;

    list.pPressure = FlowOp_Pressure_getOpInterface;

    list.pVorticity = FlowOp_Vorticity_getOpInterface;

    list.pSummary = FlowOp_Summary_getOpInterface;

    list.pSummaryAllocate = FlowOp_SummaryAllocate_getOpInterface;

    return &list;
}
