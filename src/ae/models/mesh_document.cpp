// Vertex normals for a mesh that brings none: area-weighted face normals summed and normalised.
#include "src/ae/models/mesh_document.h"

#include <cmath>

namespace vox {

std::vector<float> generateNormals(const std::vector<float>& positions,
                                   const std::vector<std::uint32_t>& indices) {
  // Floats left over after the last full x, y, z triple are ignored, so 10 floats give n = 3 and a
  // result of 9.
  const std::size_t n = positions.size() / 3;
  std::vector<float> normals(n * 3, 0.0f);
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
    const std::uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
    if (a >= n || b >= n || c >= n) continue;
    const float* pa = &positions[a * 3];
    const float* pb = &positions[b * 3];
    const float* pc = &positions[c * 3];
    const float e1[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
    const float e2[3] = {pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]};
    // The length of this cross product is twice the triangle's area, and leaving it unnormalised
    // is what makes the sum area-weighted: legs of 2 and 3 at a right angle add a vector of length
    // 6.
    const float f[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                        e1[0] * e2[1] - e1[1] * e2[0]};
    for (const std::uint32_t v : {a, b, c}) {
      for (int k = 0; k < 3; ++k) normals[v * 3 + k] += f[k];
    }
  }
  for (std::size_t v = 0; v < n; ++v) {
    float* p = &normals[v * 3];
    const float len2 = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
    // A vertex that no triangle uses, or whose faces cancel out, keeps a zero normal; dividing by
    // its length would give infinities or NaN.
    if (len2 > 0.0f) {
      const float inv = 1.0f / std::sqrt(len2);
      p[0] *= inv;
      p[1] *= inv;
      p[2] *= inv;
    }
  }
  return normals;
}

}  // namespace vox
