// What a grid's operators remember of earlier frames besides the state its snapshots hold: the
// mesh emitter's previous transforms, read out beside a capture and put back beside a restore,
// and the summaries read back for the next allocation, forgotten at a restore. `grid` is the
// inner grid, as for the snapshots.
#pragma once

#include "solver/emitters/FlowEmitterMeshMotion.h"
#include "solver/grid/FlowGrid.h"

// Writes up to `capacity` entries; returns how many the grid holds (0 without a mesh emitter).
FlowUint64 FlowGrid_exportEmitterMotion(FlowGrid* grid, FlowEmitterMeshMotion* out, FlowUint64 capacity);
// Replaces the memory; an empty list makes every mesh emitter start over as in a new grid.
void FlowGrid_importEmitterMotion(FlowGrid* grid, const FlowEmitterMeshMotion* motion, FlowUint64 count);
// The summaries read back so far describe the state before a restore: the next allocation takes
// none of them, as in a new grid.
void FlowGrid_forgetSummariesAfterRestore(FlowGrid* grid);
