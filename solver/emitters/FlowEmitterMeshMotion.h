// What the mesh emit operator remembers from one frame to the next besides the grid's fields: the
// transform each of its instances last swept from, and how long an unused one has waited. A grid
// state snapshot does not hold it, so its owner keeps it beside the snapshot and puts it back with
// it: the restored grid then sweeps its next frame exactly as the grid that made the snapshot did.
#pragma once

#include "solver/runtime/FlowTypes.h"

struct FlowOp;

struct FlowEmitterMeshMotion
{
    FlowUint64 luid;
    FlowUint64 ordinal;
    FlowFloat4x4 localToWorldOld;
    FlowUint unusedCount;
};

// Writes up to `capacity` entries; returns how many the operator holds.
FlowUint64 FlowEmitterMesh_exportMotion(FlowOp* meshOp, FlowEmitterMeshMotion* out, FlowUint64 capacity);
// Replaces the operator's memory: listed instances take their entry (those not made yet at their
// creation), the others start over as new ones would, from the transform of their next use.
void FlowEmitterMesh_importMotion(FlowOp* meshOp, const FlowEmitterMeshMotion* motion, FlowUint64 count);
