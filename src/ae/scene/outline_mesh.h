// Closed outline rings of a layer into a slab mesh: even-odd nesting into filled regions and
// holes, ear-clipping triangulation, caps and side walls, normals, winding against the layer
// matrix, and the mesh's content hash. The triangulation's exact steps are part of the content
// hash (and so of cache and bake keys): change nothing in them without meaning to.
#pragma once

#include <cstdint>
#include <vector>

#include "src/ae/models/mesh_frame.h"

namespace smoke {

// One ring point in the layer's pixel plane (origin top left, y down).
struct V2 {
  double x;
  double y;
};

using Ring = std::vector<V2>;

// The rings flattened in order, with each ring's first index; every ring has 3 points or more.
struct RingSet {
  std::vector<V2> points;
  std::vector<std::uint32_t> ringStarts;
  std::vector<Ring> rings;
};
RingSet flattenRings(std::vector<Ring> rings);

// How the ear clipper looks for nodes inside a candidate ear. Both give the same triangles;
// kWalk walks the whole list for every candidate (tests and benchmarks compare against it).
enum class EarSearch { kIndexed, kWalk };

// Triangles (three indices into `points` each) of every filled region, in ring order. Holes
// whose bridges are clear in ring order are bridged in that order; otherwise a region's holes
// are bridged from the leftmost to the rightmost, each to a node it can see.
std::vector<std::uint32_t> triangulateRings(const RingSet& rings, EarSearch search = EarSearch::kIndexed);

// The rings' identity: the change-detection hash of the ring starts and the points (never 0).
std::uint64_t ringSetHash(const RingSet& rings);

// A mesh never has the content hash 0, which a failed sampling reports.
inline std::uint64_t nonZeroMeshHash(std::uint64_t hash) { return hash < 2 ? 1 : hash; }

// The slab of thickness `thickness` (at least 2; not a number counts as 2) in layer pixels:
// front and back caps and the side walls of every ring. Its winding agrees with the row-vector
// layer-to-world matrix `layerToWorld`; an empty set gives a frame without vertices. Returns the
// content hash (never below 1).
std::uint64_t extrudeRings(const RingSet& rings, const std::vector<std::uint32_t>& triangles, float thickness,
                           const float* layerToWorld, alembic::MeshFrame& out);

}  // namespace smoke
