// Checks shared by the slab tests: the change hash written out from its definition, cap areas
// and containment of triangles.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "src/ae/models/mesh_frame.h"

namespace scene_test {

// A column-major identity transform.
inline constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

inline uint64_t fnvBytes(uint64_t h, const void* data, std::size_t size) {
  const auto* b = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    h ^= b[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

// The content hash of a slab from its definition: positions, indices, then the matrix.
inline uint64_t slabHash(const std::vector<float>& positions, const std::vector<uint32_t>& indices, const float* m) {
  uint64_t h = fnvBytes(0x14650fb0739d0383ull, positions.data(), positions.size() * 4);
  h = fnvBytes(h, indices.data(), indices.size() * 4);
  h = fnvBytes(h, m, 64);
  return h < 2 ? 1 : h;
}

struct P3 {
  double x, y, z;
};
inline P3 vertex(const smoke::alembic::MeshFrame& f, uint32_t v) {
  return {f.positions[3 * v], f.positions[3 * v + 1], f.positions[3 * v + 2]};
}

// Signed area in the x-y plane of the triangles whose vertices all lie at height z (a cap),
// positive for counter-clockwise in a y-up view.
inline double capArea(const smoke::alembic::MeshFrame& f, float z, std::size_t* count = nullptr) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t t = 0; t + 3 <= f.indices.size(); t += 3) {
    const P3 a = vertex(f, f.indices[t]), b = vertex(f, f.indices[t + 1]), c = vertex(f, f.indices[t + 2]);
    if (a.z != z || b.z != z || c.z != z) continue;
    sum += 0.5 * ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
    ++n;
  }
  if (count) *count = n;
  return sum;
}

// Sum over all triangles of a . (b x c): six times the enclosed volume, positive when outward.
inline double tripleSum(const smoke::alembic::MeshFrame& f) {
  double v = 0;
  for (std::size_t t = 0; t + 3 <= f.indices.size(); t += 3) {
    const P3 a = vertex(f, f.indices[t]), b = vertex(f, f.indices[t + 1]), c = vertex(f, f.indices[t + 2]);
    v += a.x * (b.y * c.z - b.z * c.y) + a.y * (b.z * c.x - b.x * c.z) + a.z * (b.x * c.y - b.y * c.x);
  }
  return v;
}

// True when some cap triangle's centroid lies strictly inside the box.
inline bool capCentroidIn(const smoke::alembic::MeshFrame& f, double x0, double y0, double x1, double y1) {
  for (std::size_t t = 0; t + 3 <= f.indices.size(); t += 3) {
    const P3 a = vertex(f, f.indices[t]), b = vertex(f, f.indices[t + 1]), c = vertex(f, f.indices[t + 2]);
    if (a.z != b.z || b.z != c.z) continue;
    const double cx = (a.x + b.x + c.x) / 3, cy = (a.y + b.y + c.y) / 3;
    if (cx > x0 && cx < x1 && cy > y0 && cy < y1) return true;
  }
  return false;
}

// A closed, consistently wound surface uses every directed edge as often as its reverse.
inline bool consistentlyWound(const smoke::alembic::MeshFrame& f) {
  std::map<std::pair<uint32_t, uint32_t>, int> edges;
  for (std::size_t t = 0; t + 3 <= f.indices.size(); t += 3)
    for (int k = 0; k < 3; ++k) ++edges[{f.indices[t + k], f.indices[t + (k + 1) % 3]}];
  for (const auto& [e, count] : edges) {
    auto back = edges.find({e.second, e.first});
    if (back == edges.end() || back->second != count) return false;
  }
  return true;
}

}  // namespace scene_test
