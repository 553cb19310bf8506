// A plain multithreaded CPU ray march of a synthetic sparse grid with the pass's rules: the ray
// set-up, the block walk over allocated blocks, the jittered sample lattice, trilinear samples
// through a one-block cached lookup, shadow rays of point samples toward every light, and early
// termination below a transmittance of 0.002. It skips nothing beyond unallocated blocks and
// is the reference the custom ray-march pass is measured against.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/ae/render/custom_raymarch_grid.h"

namespace crbench {

// Premultiplied rgba per pixel, row by row (no grading: the work is the march).
std::vector<float> cpuRaymarch(const crtest::SyntheticGrid& grid, const smoke::CustomRaymarch::RunArgs& args,
                               unsigned threads);

}  // namespace crbench
