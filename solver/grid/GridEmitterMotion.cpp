// Carrying the mesh emitter's motion across a snapshot restore, and forgetting summary
// read-backs that belong to frames before it; both only for the grid's own operators.
#include "solver/emitters/FlowEmitterMeshPins.h"
#include "solver/grid/FlowGridMotion.h"
#include "solver/grid/GridInternal.h"
#include "solver/ops/FlowSummary.h"

using namespace FlowGridSimple;

namespace
{
// The grid's mesh emit operator when it is this library's own (a stand-in under the same type
// name keeps other state); null otherwise.
FlowOp* meshOperator(FlowGrid* handle)
{
    Grid* grid = cast(handle);
    if (grid == nullptr)
    {
        return nullptr;
    }
    const GridOp& slot = grid->ops[eOp_EmitterMesh];
    return slot.opInterface.execute == FlowOp_EmitterMesh_getOpInterface()->execute ? slot.op : nullptr;
}
} // namespace

FlowUint64 FlowGrid_exportEmitterMotion(FlowGrid* grid, FlowEmitterMeshMotion* out, FlowUint64 capacity)
{
    FlowOp* op = meshOperator(grid);
    return op != nullptr ? FlowEmitterMesh_exportMotion(op, out, capacity) : 0u;
}

void FlowGrid_importEmitterMotion(FlowGrid* grid, const FlowEmitterMeshMotion* motion, FlowUint64 count)
{
    if (FlowOp* op = meshOperator(grid))
    {
        FlowEmitterMesh_importMotion(op, motion, count);
    }
}

void FlowGrid_forgetSummariesAfterRestore(FlowGrid* handle)
{
    Grid* grid = cast(handle);
    if (grid == nullptr)
    {
        return;
    }
    const GridOp& slot = grid->ops[eOp_Summary];
    if (slot.opInterface.execute == FlowOp_Summary_getOpInterface()->execute)
    {
        FlowSummary_forgetReadbacks(slot.op);
    }
}
