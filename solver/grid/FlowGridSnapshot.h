// Simulation-state snapshots of the inner grid: capture the five field textures (active blocks
// only), the sparse layout and three scalars into CPU memory, and put them back later. The GPU
// half goes through per-field buffers recycled by a process-wide snapshot buffer pool.
//
// Calling order: flush the recording context (FlowGridOpt_flush) and the WebGPU context before a
// capture; flush both again after a restore. `grid` is always the inner grid of a grid over a
// recording context (FlowGridOpt_getBackend); `backendContext` is the WebGPU context.
#pragma once

#include "solver/grid/FlowGrid.h"

// A captured state in CPU memory; refers to no GPU object, grid or context.
struct FlowSimSnapshotCPU;

namespace FlowGridSimple
{
struct SimSnapshot; // the intermediate GPU snapshot
}

// Null on any failure or null argument; never a partial state.
FlowSimSnapshotCPU* FlowGrid_snapshotSimStateCPU(FlowGrid* grid, FlowContext* backendContext);
// Does nothing when any argument is null; the snapshot is not changed.
void FlowGrid_restoreSimStateFromCPU(FlowGrid* grid, FlowContextOpt* contextOpt, FlowContext* recordingContext,
                                     FlowContext* backendContext, const FlowSimSnapshotCPU* snapshot);
void FlowGrid_destroySimSnapshotCPU(FlowSimSnapshotCPU* snapshot);
FlowUint64 FlowGrid_simSnapshotCPUByteSize(const FlowSimSnapshotCPU* snapshot);

FlowGridSimple::SimSnapshot* FlowGrid_snapshotSimState(FlowGrid* grid, FlowContext* backendContext);
void FlowGrid_restoreSimState(FlowGrid* grid, FlowContextOpt* contextOpt, FlowContext* recordingContext,
                              FlowContext* backendContext, FlowGridSimple::SimSnapshot* snapshot);
// Gives the field buffers back to the snapshot buffer pool.
void FlowGrid_destroySimSnapshot(FlowContext* ignored, FlowGridSimple::SimSnapshot* snapshot);
FlowUint64 FlowGrid_simSnapshotByteSize(const FlowGridSimple::SimSnapshot* snapshot);

// Pool entries of the WebGPU interface and `context` (of every context when null).
void FlowGrid_drainSnapshotBufferPool(FlowContext* context);
FlowUint64 FlowGrid_snapshotBufferPoolBytes(FlowContext* context);
// The sink receives every pool line; it may be called with the pool lock held and must not call
// back into the pool. Null removes it.
void FlowGrid_setSnapshotPoolLogCallback(void (*sink)(const char*));
// Per-field capture cap; 0 restores the default of 256 MiB.
void FlowGrid_setSnapshotPoolMaxBytes(FlowUint64 maxBytes);

// Layout hashes for comparing two snapshots' layouts without their data.
FlowUint64 FlowGrid_simSnapshotCPULayoutHash(const FlowSimSnapshotCPU* snapshot);
// Writes the five component hashes; nothing when out is null or count < 5.
void FlowGrid_simSnapshotCPULayoutComponentHashes(const FlowSimSnapshotCPU* snapshot, FlowUint64* out,
                                                  FlowUint count);
// numBlocks, bytesPerBlock, byteSize and blockDim x, y, z of one field; nothing when out is null
// or count < 6.
void FlowGrid_simSnapshotCPUPoolMeta(const FlowSimSnapshotCPU* snapshot, FlowUint poolIndex, FlowUint64* out,
                                     FlowUint count);
