#pragma once
// World bounding boxes of loaded NanoVDB grids and the rewrite of a grid's own index-to-world
// map, through which an emitter slot's placement reaches the GPU emitter.
#include <cstdint>
#include <vector>

#include "src/ae/vdb/nanovdb_reader.h"

// World box of a grid buffer: the root's index box (one unit per voxel) through the f32 map.
bool probe_words_world_bbox(const std::vector<uint32_t>& words, float* worldMin, float* worldMax);
bool nanovdb_probe_world_bbox(const NanoVdbGrid& grid, float* worldMin, float* worldMax);
bool nanovdb_probe_temp_world_bbox(const NanoVdbGrid& grid, float* worldMin, float* worldMax);
bool nanovdb_probe_flames_world_bbox(const NanoVdbGrid& grid, float* worldMin, float* worldMax);

// Scales the map by `scale` about `center`, turns it from Z-up to Y-up when `upAxisZ` is 1,
// moves `center` onto `position`, then turns it by `rotationDeg` (x, y, z degrees; may be null)
// about `position`. Both the f32 and the f64 copies are rewritten. False, unchanged, for a zero
// scale, missing centre or position, or a buffer too short to hold the map.
bool patch_grid_xform(std::vector<uint32_t>& words, float scale, const float* center,
                      const float* position, int upAxisZ, const float* rotationDeg);

// Rewrites every grid of the record: scale and axis change about the given centres, then one
// common rotation about the density volume's centre. Result: the density rewrite's.
bool nanovdb_apply_world_xform(NanoVdbGrid& grid, float scale, const float* densityCenter,
                               const float* position, const float* temperatureCenter,
                               const float* flameCenter, int upAxisZ, const float* rotationDeg);

// A procedural fog-volume grid named "smoke": one leaf at the origin whose voxels within
// `radius` of the origin hold exp(-d^2 / (radius^2 / 2)).
void nanovdb_make_test_sphere(NanoVdbGrid& grid, float radius);
