// A self-contained CPU copy of a sparse grid's block layout, for simulation-state snapshots.
// It refers to no sparse object or GPU resource; the GPU table is rebuilt from it by the next
// addPasses after an import.
#pragma once

#include "solver/runtime/FlowArray.h"
#include "solver/sparse/FlowLocationHashTable.h"
#include "solver/sparse/FlowSparse.h"

struct SparseCPUSnapshot
{
    FlowUint tableDimBits = 0u;
    FlowUint tableDimLessOne = 0u;
    FlowUint tableDim3 = 1u;
    FlowArray<FlowLocationHashTableRange> buckets;
    FlowArray<FlowUint64> links;
    FlowArray<FlowInt4> locations;
    FlowArray<FlowUint> masks;
    FlowInt4 locationMin{};
    FlowInt4 locationMax{};
    FlowArray<FlowLocationHashTableLayerInfo> layerInfos;

    FlowUint3 maxPoolDim{};
    FlowUint poolDimXY = 0u;
    FlowUint poolCapacity = 0u;
    FlowUint maxLocations = 0u;
    FlowUint3 baseBlockDimBits{};
    FlowUint levelCount = 0u;

    FlowArray<FlowInt4> slotLocations;
    FlowArray<FlowUint> slotActive;
    FlowArray<FlowUint> allocations;
    FlowArray<FlowUint> layerParamIdx;
    FlowArray<FlowSparseLayerParams> layers;
    FlowArray<FlowSparseSimLayerParams> simLayers;
    FlowArray<FlowSparseLevelParams> levels;
    FlowArray<FlowUint2> bucketRanges;

    FlowUint tableSizeInBytes = 0u;
    FlowUint uploadSizeInBytes = 0u;
    FlowUint64 layoutVersion = 1u;
    FlowUint64 layersUpdateId = 0u;
    FlowUint64 locationsUpdateId = 0u;
    FlowUint sparseBufferIdx = 0u;
};

// Copies the sparse object's CPU layout into snapshot; nothing when either is null.
void FlowSparse_exportCPUState(FlowSparse* sparse, SparseCPUSnapshot* snapshot);

// Replaces the sparse object's CPU layout with snapshot. layoutVersion becomes one more than the
// larger of the snapshot's and the object's, the new-block list is emptied and the next addPasses
// uploads the whole table. Nothing when either is null.
void FlowSparse_importCPUState(FlowSparse* sparse, const SparseCPUSnapshot* snapshot);

// (0, 0, 0) for null.
FlowUint3 FlowSparse_accessMaxPoolDim(FlowSparse* sparse);

// out receives exactly one packed slot value per active location.
void FlowSparse_accessAllocations(FlowSparse* sparse, FlowArray<FlowUint>* out);

// Deep copy of every field.
void copySparseSnapshot(SparseCPUSnapshot& dst, const SparseCPUSnapshot& src);
