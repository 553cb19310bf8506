// Mesh decimation by vertex clustering on a uniform grid. The clustering of a mesh (which vertex
// joins which cluster, which triangles survive) is planned once per mesh source, resolution and
// topology and kept for the life of the process, so an animated mesh with constant topology
// only re-averages its attributes each frame.
#pragma once

#include <string>

#include "src/ae/models/mesh_frame.h"

namespace smoke {

// The environment override "VELMORAN_MESH_DECIMATE", read once per process: its leading decimal
// integer, 0 when unset, empty, not a number or negative.
int meshDecimateGridN();

// Cells across the longest axis for a "Sim Mesh Detail" level (1-based): 2 -> 96, 3 -> 48,
// 4 -> 24, 5 -> 12; "Full" (1) and any other level -> 0, no reduction.
int meshDecimateGridNForLevel(int level);

// Replaces `frame` by its clustered form on a grid of `gridN` cells across its longest extent;
// true when it did. `key` names the mesh source. Frames under 64 vertices, gridN < 1, frames
// whose positions are not all finite and meshes that do not reduce are left untouched.
bool decimateMeshFrame(const std::string& key, int gridN, alembic::MeshFrame& frame);

}  // namespace smoke
