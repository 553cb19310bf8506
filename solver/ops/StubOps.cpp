// Operators present only as tables: the ellipsoid raster pair and the NanoVDB export. Lookup,
// creation, execution and destruction work as for any operator, but nothing is recorded and the
// outputs stay as the caller initialised them.
#include "solver/ops/FlowEllipsoidRasterParams.h"
#include "solver/ops/FlowOp.h"

#define FLOW_REFLECT_TYPE FlowEllipsoidRasterParams
FLOW_REFLECT_BEGIN(FlowEllipsoidRasterParams)
FLOW_REFLECT_VALUE(float, scale, 0u, nullptr)
FLOW_REFLECT_VALUE(float, density, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, sdfMode, 0u, nullptr)
FLOW_REFLECT_ARRAY(FlowFloat4, positions, positionCount, eFlowReflectHint_asset, "asset(array)")
FLOW_REFLECT_ARRAY(FlowFloat3, positionFloat3s, positionFloat3Count, eFlowReflectHint_asset, "asset(array)")
FLOW_REFLECT_ARRAY(FlowFloat4, anisotropyE1s, anisotropyE1Count, eFlowReflectHint_asset, "asset(array)")
FLOW_REFLECT_ARRAY(FlowFloat4, anisotropyE2s, anisotropyE2Count, eFlowReflectHint_asset, "asset(array)")
FLOW_REFLECT_ARRAY(FlowFloat4, anisotropyE3s, anisotropyE3Count, eFlowReflectHint_asset, "asset(array)")
FLOW_REFLECT_VALUE(FlowUint, smoothIterations, 0u, nullptr)
FLOW_REFLECT_VALUE(float, allocationScale, 0u, nullptr)
FLOW_REFLECT_VALUE(float, allocationOffset, 0u, nullptr)
FLOW_REFLECT_END(FlowEllipsoidRasterParams, &FlowEllipsoidRasterParams_default)
#undef FLOW_REFLECT_TYPE

namespace
{
// The one instance of every stub; destroying it does nothing, so it outlives any grid.
FlowUint64 sentinel = 0u;

FlowOp* stubCreate(const FlowOpInterface*, const FlowOpGenericPinsIn*, FlowOpGenericPinsOut*)
{
    return reinterpret_cast<FlowOp*>(&sentinel);
}

void stubDestroy(FlowOp*, const FlowOpGenericPinsIn*, FlowOpGenericPinsOut*)
{
}

void stubExecute(FlowOp*, const FlowOpGenericPinsIn*, FlowOpGenericPinsOut*)
{
}

void stubExecuteGroup(FlowOp*, FlowOpExecuteGroup*, const FlowOpGenericPinsIn*, FlowOpGenericPinsOut*)
{
}

constexpr FlowOpInterface stubTable(const char* typeName)
{
    return {&FlowOpInterface_FlowReflectDataType, typeName, nullptr, nullptr, nullptr, nullptr, 0u,
            stubCreate, stubDestroy, stubExecute, stubExecuteGroup};
}

FlowOpInterface kStub_EllipsoidRaster = stubTable("FlowEllipsoidRaster");
FlowOpInterface kStub_EllipsoidRasterAllocate = stubTable("FlowEllipsoidRasterAllocate");
FlowOpInterface kStub_SparseNanoVdbExport = stubTable("FlowSparseNanoVdbExport");
} // namespace

FlowOpInterface* FlowOp_EllipsoidRaster_getOpInterface()
{
    return &kStub_EllipsoidRaster;
}

FlowOpInterface* FlowOp_EllipsoidRasterAllocate_getOpInterface()
{
    return &kStub_EllipsoidRasterAllocate;
}

FlowOpInterface* FlowOp_SparseNanoVdbExport_getOpInterface()
{
    return &kStub_SparseNanoVdbExport;
}
