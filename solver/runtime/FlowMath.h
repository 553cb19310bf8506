// The one general matrix routine the solver shares.
#pragma once

#include "solver/runtime/FlowTypes.h"

namespace FlowMath
{
// Inverse of a 4x4 matrix: adjugate times 1/det in 32-bit floats with fused multiply-adds.
// No singularity test: a matrix with determinant 0 yields infinite or NaN elements, so callers
// pass only invertible matrices.
FlowFloat4x4 matrixInverse(const FlowFloat4x4& m);
} // namespace FlowMath
