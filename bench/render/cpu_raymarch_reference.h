// A plain CPU ray march, the first renderer an engineer would write for the pass's volume: the
// voxels in one dense array, a scalar march on as many threads as the device has, and the pass's
// rules for what it computes: the ray set-up, the block walk that passes over blocks whose samples
// stay below the activity threshold (from a per-block maximum made each frame, as the pass makes
// its summary; with `skipEmptyBlocks` off every allocated block counts as holding smoke and is
// marched, as the pass then does), the jittered sample lattice, trilinear samples, emitter-ramp
// albedo, shadow rays of filtered samples toward every sun that skip what lies outside the blocks
// holding smoke, early termination below a transmittance of 0.002, and the final grade. It is the
// reference the custom ray-march pass is measured against, under the same rules.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tests/support/ae/custom_raymarch_grid.h"

namespace crbench {

// The voxels of a sparse grid over the box of its blocks, with one voxel of zeros around it, and
// which blocks are allocated (absent blocks read 0 and are never marched). Made once, outside the
// timed frames, as a renderer holding dense data would have it.
struct DenseGrid {
  explicit DenseGrid(const crtest::SyntheticGrid& grid);

  int blockDim = 0;
  int layer = 0;                 // the layer-and-level word of every block
  std::array<int, 3> firstBlock{};  // lowest block location
  std::array<int, 3> blocks{};      // blocks per axis of the box
  std::array<int, 3> size{};        // voxels per axis, the zero shell included
  std::vector<std::array<float, 4>> voxels;  // temperature, fuel, emitter x smoke, smoke; x fastest
  std::vector<uint8_t> allocated;            // per block of the box, x fastest
};

// Premultiplied rgba per pixel, row by row, as the pass's "main" kernel writes it. Covers the
// looks the benchmarks render (suns and ambient lights, the three-colour smoke ramp, tone maps off
// and ACES, no fire, noise, fade, preview gate, hold-out or debug view) and throws
// std::invalid_argument naming any other option it is given.
std::vector<float> cpuRaymarch(const DenseGrid& grid, const smoke::CustomRaymarch::RunArgs& args, unsigned threads);

}  // namespace crbench
