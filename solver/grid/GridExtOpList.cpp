// The extension operator list handed to the grid (emitters and drawing operators) and its
// reflection.
#include "solver/ops/FlowOp.h"
#include "solver/render/FlowRenderPins.h"

#include "solver/emitters/FlowEmitterMeshPins.h"
#include "solver/emitters/FlowEmitterNanoVdbPins.h"
#include "solver/emitters/FlowEmitterPins.h"
#include "solver/emitters/FlowEmitterPoint.h"

// FLOW_REFLECT_TYPE stands for the reflected type only between here and the #undef below, which
// frees the name for another reflection block.
#define FLOW_REFLECT_TYPE FlowExtOpList
// The block yields FlowExtOpList_FlowReflectDataType, the record whose address FlowGetExtOpList
// stores in the list.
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

FlowExtOpList* FlowGetExtOpList()
{
    // One list serves the whole process. The empty braces start it zeroed, and each call then
    // stores the same addresses again, so repeated calls give the same pointer and the same
    // content.
    static FlowExtOpList list{};
    list.interfaceReflectDataType = &FlowExtOpList_FlowReflectDataType;

    // Only the getter's address is stored and nothing is called here. A grid creates the operator
    // later, when takeOperator is given the getter for one of its slots. Emitters come in pairs,
    // the second being the allocation operator that runs while blocks are laid out.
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

    // This pair serves the isosurface path: updateIsosurface runs the allocation operator for
    // block locations first, then the raster operator for the density.
    list.pEllipsoidRaster = FlowOp_EllipsoidRaster_getOpInterface;

    list.pEllipsoidRasterAllocate = FlowOp_EllipsoidRasterAllocate_getOpInterface;

    // From here on the operators have no allocation partner, as they work on blocks that are
    // already laid out.
    list.pShadow = FlowOp_Shadow_getOpInterface;

    list.pDebugVolume = FlowOp_DebugVolume_getOpInterface;

    list.pRayMarch = FlowOp_RayMarch_getOpInterface;

    list.pRayMarchUpdateColormap = FlowOp_RayMarchUpdateColormap_getOpInterface;

    list.pRayMarchIsosurface = FlowOp_RayMarchIsosurface_getOpInterface;

    list.pRayMarchCopyTexture = FlowOp_RayMarchCopyTexture_getOpInterface;

    // The list has static storage, so the pointer stays valid after the call and the caller must
    // not free it.
    return &list;
}
