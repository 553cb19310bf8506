// CPU side of the NanoVDB export: one grid per layer whose tree covers the active blocks of one
// sparse level (root, tiles, upper and lower nodes written; leaves only placed), plus the node
// lists and per-block caches that the export shaders would walk.
#pragma once

#include "solver/runtime/FlowArray.h"
#include "solver/sparse/FlowSparse.h"
#include "solver/sparse/SparseLayout.h"
#include "solver/sparse/NanoVdbLayout.h"

#include <cstdint>

namespace FlowSparseDefault
{

struct SparseNanoVdbLayerRecord
{
    FlowUint64 gridOffset;
    FlowUint64 treeOffset;
    FlowUint64 rootOffset;
    FlowUint tileCount;
    FlowUint upperCount;
    FlowUint lowerCount;
    FlowUint leafCount;
};

struct SparseNanoVdbBuild
{
    FlowUint levelIdx = 0u;
    FlowUint gridType = 0u;
    FlowArray<std::uint8_t> bytes; // the grids up to the leaves
    FlowArray<SparseNanoVdbLayerRecord> layerRecords;
    FlowArray<FlowInt4> blocks;      // voxel origin xyz, layer index in w
    FlowArray<FlowInt3> leafOffsets; // leaf origins inside one block
    FlowArray<FlowUint64> lists[4];  // tile, upper, lower, leaf node offsets in creation order
    FlowArray<FlowUint64> caches[4]; // per block: its tile, upper, lower and last leaf
    FlowUint64 leafCursor = 0u;
    FlowUint64 listOffsets[4] = {};
    FlowUint64 cacheOffsets[4] = {};
    FlowUint64 cacheSize = 0u;
};

// The grid types the export writes: the value types whose leaves have a fixed size, without the
// 8-bit vectors and scalars.
bool exportsGridType(FlowUint gridType);

// Builds the grids and caches of one level; false (and nothing written) when the level or the
// grid type does not exist or the layout has no layers. params may be null.
bool buildNanoVdb(SparseNanoVdbBuild& build, const SparseLayout& layout, FlowUint gridType, FlowUint levelIdx,
                  FlowSparseNanoVdbParams* params);

// Writes the eight arrays at their offsets into dst (build.cacheSize bytes).
void writeNanoVdbCache(const SparseNanoVdbBuild& build, void* dst);

} // namespace FlowSparseDefault
