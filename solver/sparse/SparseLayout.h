// CPU side of the sparse block grid: the active set, pool slots, layers, levels and the table
// head bookkeeping. Kept apart from the GPU objects so the layout logic runs (and is tested)
// without a compute context.
#pragma once

#include "solver/runtime/FlowArray.h"
#include "solver/sparse/FlowLocationHashTable.h"
#include "solver/sparse/FlowSparse.h"

namespace FlowSparseDefault
{

// One slice of the request diff: its own table so that no task writes a shared one.
struct SparseDiffTask
{
    FlowLocationHashTable table;
    FlowUint beginIdx = 0u;
    FlowUint endIdx = 0u;
    const FlowInt4* locations = nullptr;
};

inline constexpr FlowUint kSparseDiffTaskSize = 8192u;
inline constexpr FlowUint kSparseNoSlot = 0x40000000u;

// Runs task(i, userdata) for every i below taskCount before returning.
struct SparseTaskRunner
{
    void (*run)(void* runnerData, FlowUint taskCount, void (*task)(FlowUint taskIdx, void* userdata),
                void* userdata) = nullptr;
    void* runnerData = nullptr;
};

struct SparseLayout
{
    FlowArray<FlowUint> layerParamIdx;
    FlowUint3 maxPoolDim{};
    FlowUint poolDimXY = 0u;
    FlowUint poolCapacity = 0u;
    FlowUint maxLocations = 0u;
    FlowUint resetPending = 0u;
    FlowUint resetMaxLocations = 0u;

    FlowArray<FlowInt4> slotLocations;
    FlowArray<FlowUint> slotActive;
    FlowArray<FlowUint> freeSlots;
    FlowArray<FlowUint> newList;
    FlowArray<FlowUint> allocations;

    FlowLocationHashTable locationTable;
    FlowArray<FlowUint2> bucketRanges;

    FlowArray<FlowFloat3> layerRescale;
    FlowArray<FlowInt4> rescaledLocations;
    FlowUint firstUpdate = 1u;
    FlowUint64 lastNewLocationCount = 0u;
    FlowArray<FlowUint> locationRequested;
    FlowLocationHashTable newLocationTable;
    FlowArrayPointer<SparseDiffTask> diffTasks;

    FlowUint64 layoutVersion = 1u;
    FlowUint64 uploadedVersion = 0u;
    FlowUint3 baseBlockDimBits{};
    FlowUint levelCount = 0u;

    FlowArray<FlowSparseLevelParams> levels;
    FlowArray<FlowSparseLevelParams> oldLevels;
    FlowArray<FlowSparseLayerParams> layers;
    FlowArray<FlowSparseLayerParams> oldLayers;
    FlowArray<FlowSparseSimLayerParams> simLayers;

    FlowUint tableSizeInBytes = 0u;
    FlowUint64 layersUpdateId = 0u;
    FlowUint64 locationsUpdateId = 0u;
    FlowArray<FlowUint> layerClearFlags; // migration scratch: per layer, cleared on rescale
    FlowUint uploadSizeInBytes = 0u;
    FlowUint allowWidePool = 0u;

    // Layout version in force when the current frame began (first updateLayers of an updateId);
    // the version that last frame's textures were written in.
    FlowUint64 frameStartLayoutVersion = 1u;

    // The committed blocks and slots that the last commit replaced, and their layout version:
    // after a pool change, the slots the blocks leave.
    FlowArray<FlowInt4> previousLocations;
    FlowArray<FlowUint> previousAllocations;
    FlowUint64 previousVersion = 0u;
};

// Word offsets of the table head and the per-level tables (all multiples of 32 words).
struct SparseTableOffsets
{
    FlowUint locationOffset;
    FlowUint layerParamIdxOffset;
    FlowUint allocationOffset;
    FlowUint newListOffset;
    FlowUint blockLevelOffsetGlobal0; // level j adds j * N
    FlowUint blockLevelOffsetLocal0;  // level j adds j * 32 * N
    FlowUint uploadWords;
    FlowUint tableWords;
};

inline FlowUint sparseAlign32(FlowUint v)
{
    return (v + 31u) & ~31u;
}

SparseTableOffsets computeTableOffsets(FlowUint tableDim3, FlowUint numLocations, FlowUint levelCount);

// Slot index -> packed slot coordinates x | y << 10 | z << 20.
FlowUint computeAllocationValue(const SparseLayout& layout, FlowUint slot);

// Pool dimension in slots for a capacity and block bits (x first, then y, then z).
FlowUint3 computePoolDim(FlowUint maxLocations, FlowUint3 baseBlockDimBits, FlowUint allowWidePool);

FlowUint formatChannelCount(FlowUint format);

void layoutUpdateLayers(SparseLayout& layout, FlowUint64 updateId, const FlowSparseUpdateLayerParams* records,
                        FlowUint count);
void layoutUpdateLayerDeltaTimes(SparseLayout& layout, const float* deltaTimes, FlowUint64 count);
void layoutReset(SparseLayout& layout, FlowUint maxLocations);
void layoutGetParams(SparseLayout& layout, FlowSparseParams* out);
void layoutGetSimParams(SparseLayout& layout, FlowSparseSimParams* out);

// The location update; with isTest only the counts are reported and the layout stays.
void updateLocationsInternal(SparseLayout& layout, FlowUint64 updateId, const FlowInt4* locations,
                             FlowUint numLocations, FlowUint3 baseBlockDimBits, FlowUint minLifetime, bool isTest,
                             FlowUint* outNumLocations, FlowUint* outMaxLocations, const SparseTaskRunner& runner);

// The apron faces a layout change copies: the face on side `face` (axis face / 2, high side when
// face is odd) of `count` blocks whose new slots follow on in x from `to`, taken from the
// neighbours' cells on that side, whose old slots follow on in x from `from` (allocation
// values). x faces always cover one block.
struct SparseMoveFace
{
    FlowUint from;
    FlowUint to;
    FlowUint count;
    FlowUint face;
};

// Blocks that a layout change moves from one slot to another, as runs: old slot, new slot
// (allocation values) and the number of blocks the run covers, whose slots follow on in x in
// both pools; and the apron faces whose neighbour is live in both layouts, which take that
// neighbour's old cells. Built from the blocks last frame's textures were written with; false
// when those are not known (no commit kept them), and runs and faces are then empty. lookup is
// scratch.
bool layoutMoveRuns(const SparseLayout& layout, FlowLocationHashTable& lookup, FlowArray<FlowUint3>& runs,
                    FlowArray<SparseMoveFace>& faces);

// Index of the first layer with this layerAndLevel, or ~0u.
FlowUint findLayer(const FlowArray<FlowSparseLayerParams>& layers, int layerAndLevel);

// The clip of requested blocks: a world box and / or six planes widened by a margin.
struct SparseClip
{
    bool volumeEnabled = false;
    FlowFloat3 boxMin{};
    FlowFloat3 boxMax{};
    bool frustumEnabled = false;
    float margin = 0.f;
    FlowFloat4 planes[6]{};
};

// Fills out with the requested locations that pass the clip and returns 1; returns 0 and leaves
// out untouched when no clip is enabled or the request is empty.
int filterLocationsByClip(const SparseClip& clip, const FlowArray<FlowSparseLayerParams>& layers,
                          FlowArray<FlowInt4>& out, const FlowInt4* locations, FlowUint count);

} // namespace FlowSparseDefault
