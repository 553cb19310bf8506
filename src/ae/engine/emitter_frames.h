// Emitter frames in the form each operator reads. The sphere applies its matrices as row vectors
// (v x M), so its frame stores the rotated basis vectors as rows. The box applies its matrices
// to column vectors (M x p), so its frame stores the rows of the rotation itself; both turn an
// emitter by the same angles in the same direction.
#pragma once

#include "solver/runtime/FlowTypes.h"
#include "src/ae/engine/flow_params.h"

namespace smoke {

inline FlowFloat4x4 sphereFrame(const RotationBasis& r) {
  const auto& b = r.basis;
  return {{b[0][0], b[0][1], b[0][2], 0.0f},
          {b[1][0], b[1][1], b[1][2], 0.0f},
          {b[2][0], b[2][1], b[2][2], 0.0f},
          {0.0f, 0.0f, 0.0f, 1.0f}};
}

// The box's frame, with an optional translation in the fourth column.
inline FlowFloat4x4 boxFrame(const RotationBasis& r, const float* translation = nullptr) {
  const auto& b = r.basis;
  const float t[3] = {translation ? translation[0] : 0.0f, translation ? translation[1] : 0.0f,
                      translation ? translation[2] : 0.0f};
  return {{b[0][0], b[1][0], b[2][0], t[0]},
          {b[0][1], b[1][1], b[2][1], t[1]},
          {b[0][2], b[1][2], b[2][2], t[2]},
          {0.0f, 0.0f, 0.0f, 1.0f}};
}

// v turned by the rotation: v.x·basis0 + v.y·basis1 + v.z·basis2.
inline FlowFloat3 rotate(const RotationBasis& r, const float* v) {
  const auto& b = r.basis;
  return {v[0] * b[0][0] + v[1] * b[1][0] + v[2] * b[2][0], v[0] * b[0][1] + v[1] * b[1][1] + v[2] * b[2][1],
          v[0] * b[0][2] + v[1] * b[1][2] + v[2] * b[2][2]};
}

// p as a row vector times the matrix's first three rows.
inline FlowFloat3 rowVectorTimes(const float* p, const FlowFloat4x4& m) {
  return {p[0] * m.x.x + p[1] * m.y.x + p[2] * m.z.x, p[0] * m.x.y + p[1] * m.y.y + p[2] * m.z.y,
          p[0] * m.x.z + p[1] * m.y.z + p[2] * m.z.z};
}

}  // namespace smoke
