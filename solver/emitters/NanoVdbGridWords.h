// CPU access to NanoVDB grids handed over as 32-bit words (internal to solver/emitters): the
// header check that every grid passes before it is walked or uploaded, its index-to-world
// bounds, and the walk over its leaves. Every read is bounded by the checked grid size.
#pragma once

#include "solver/emitters/FlowEmitterNanoVdbParams.h"
#include "solver/sparse/NanoVdbLayout.h"
#include "solver/runtime/FlowArray.h"

namespace FlowEmitters
{
// One grid: its words from the record's first element on.
struct NanoVdbGridView
{
    const FlowUint* words = nullptr;
    FlowUint64 wordCount = 0u;
};
NanoVdbGridView gridView(const NanoVdbGridArray& array);

// A grid that passed the header check: its byte size, type, node layout and root node.
struct NanoVdbGrid
{
    NanoVdbGridView view;
    FlowUint64 byteSize = 0u; // the header's grid size, at most the words' size
    FlowUint gridType = 0u;
    nvdb_layout::NodeLayout layout{};
    FlowUint64 root = 0u;
    FlowUint tileCount = 0u;
};

// Checks magic, version, grid size, map, grid type, root position and tile count against the words.
// Returns null and fills `out` when the grid is sound, else a short reason. An empty view is
// not a fault (reason null, out->byteSize 0).
const char* checkNanoVdbGrid(NanoVdbGridView view, NanoVdbGrid* out);

FlowUint readWord(const NanoVdbGrid& g, FlowUint64 byteOffset); // 0 past the grid
float readFloat(const NanoVdbGrid& g, FlowUint64 byteOffset);
int readInt(const NanoVdbGrid& g, FlowUint64 byteOffset);
FlowUint64 readU64(const NanoVdbGrid& g, FlowUint64 byteOffset);

// The grid's index box [min, max + 1] mapped through its single-precision map, grown into
// [lo, hi] (lo.x > hi.x means empty). False when the root box is empty.
bool accumNanoVdbBounds(const NanoVdbGrid& g, FlowFloat3* lo, FlowFloat3* hi);
// Index position -> grid world position through the single-precision map.
FlowFloat3 nanoVdbIndexToWorld(const NanoVdbGrid& g, FlowFloat3 ijk);

// Byte offsets of every leaf reached from the root through the child masks. Node counts are
// bounded by what the grid's size can hold; false when a child lies outside the grid or the
// bound is exceeded (the leaves found so far stay in `leaves`).
bool collectNanoVdbLeaves(const NanoVdbGrid& g, FlowArray<FlowUint64>& leaves);

// Minimum and maximum of a leaf as smoke values (float, fourth Vec4f component, RGBA8 alpha);
// false for other grid types.
bool nanoVdbLeafSmokeRange(const NanoVdbGrid& g, FlowUint64 leaf, float* minimum, float* maximum);
} // namespace FlowEmitters

namespace FlowEmitters
{
// Array `index` of the record checked as a grid; a faulty grid reads as empty, its reason goes
// to `fault` (null when sound or empty).
NanoVdbGrid checkedGrid(const FlowEmitterNanoVdbParams& params, int index, const char** fault);

// Centre and half size of the box that encloses every sound grid of the record (the box is the
// union of their mapped index boxes; with none, zero half size at the origin). False when no
// array of the record holds words.
bool nanoVdbRecordBox(const FlowEmitterNanoVdbParams& params, FlowFloat3* centre, FlowFloat3* halfSize);
} // namespace FlowEmitters
