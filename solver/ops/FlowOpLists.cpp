// The two operator lists handed to the grid, the reflection of the operator table and lists, and
// the getters this system answers with null.
#include "solver/ops/FlowAdvection.h"
#include "solver/ops/FlowOp.h"
#include "solver/ops/FlowPressure.h"
#include "solver/ops/FlowSummary.h"
#include "solver/ops/FlowVorticity.h"
#include "solver/render/FlowRenderPins.h"

#include "solver/emitters/FlowEmitterMeshPins.h"
#include "solver/emitters/FlowEmitterNanoVdbPins.h"
#include "solver/emitters/FlowEmitterPins.h"
#include "solver/emitters/FlowEmitterPoint.h"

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

#define FLOW_REFLECT_TYPE FlowExtOpList
FLOW_REFLECT_BEGIN(FlowExtOpList)
FLOW_REFLECT_FUNCTION_POINTER(pEmitterSphere, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(pEmitterSphereAllocate, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(pEmitterBox, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(pEmitterBoxAllocate, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(pEmitterPoint, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(pEmitterPointAllocate, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(pEmitterTexture, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(pEmitterTextureAllocate, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(pEmitterNanoVdb, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(pEmitterNanoVdbAllocate, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(pEllipsoidRaster, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(pEllipsoidRasterAllocate, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(pShadow, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(pDebugVolume, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(pRayMarch, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(pRayMarchUpdateColormap, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(pRayMarchIsosurface, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(pRayMarchCopyTexture, 0u, nullptr)
FLOW_REFLECT_END(FlowExtOpList, nullptr)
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

FlowExtOpList* FlowGetExtOpList()
{
    static FlowExtOpList list{};
    list.interfaceReflectDataType = &FlowExtOpList_FlowReflectDataType;

    list.pEmitterSphere = FlowOp_EmitterSphere_getOpInterface;

    list.pEmitterSphereAllocate = FlowOp_EmitterSphereAllocate_getOpInterface;

    list.pEmitterBox = FlowOp_EmitterBox_getOpInterface;

    list.pEmitterBoxAllocate = FlowOp_EmitterBoxAllocate_getOpInterface;

    list.pEmitterPoint = FlowOp_EmitterPoint_getOpInterface;

    list.pEmitterPointAllocate = FlowOp_EmitterPointAllocate_getOpInterface;

    list.pEmitterMesh = FlowOp_EmitterMesh_getOpInterface;

    list.pEmitterMeshAllocate = FlowOp_EmitterMeshAllocate_getOpInterface;

    list.pEmitterTexture = FlowOp_EmitterTexture_getOpInterface;

    list.pEmitterTextureAllocate = FlowOp_EmitterTextureAllocate_getOpInterface;

    list.pEmitterNanoVdb = FlowOp_EmitterNanoVdb_getOpInterface;

    list.pEmitterNanoVdbAllocate = FlowOp_EmitterNanoVdbAllocate_getOpInterface;

    list.pEllipsoidRaster = FlowOp_EllipsoidRaster_getOpInterface;

    list.pEllipsoidRasterAllocate = FlowOp_EllipsoidRasterAllocate_getOpInterface;

    list.pShadow = FlowOp_Shadow_getOpInterface;

    list.pDebugVolume = FlowOp_DebugVolume_getOpInterface;

    list.pRayMarch = FlowOp_RayMarch_getOpInterface;

    list.pRayMarchUpdateColormap = FlowOp_RayMarchUpdateColormap_getOpInterface;

    list.pRayMarchIsosurface = FlowOp_RayMarchIsosurface_getOpInterface;

    list.pRayMarchCopyTexture = FlowOp_RayMarchCopyTexture_getOpInterface;

    return &list;
}
