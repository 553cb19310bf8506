// The one triangle-mesh type that every mesh source of the plug-in produces: layer slabs,
// model files and their caches all hand meshes on as a MeshFrame value.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace smoke::alembic {

struct MeshFrame {
  std::vector<float> positions;        // x, y, z per vertex
  std::vector<float> normals;          // x, y, z per vertex, or empty
  std::vector<float> uvs;              // u, v per vertex, or empty
  std::vector<float> velocities;       // x, y, z per vertex, or empty
  std::vector<std::uint32_t> indices;  // three per triangle
  std::uint32_t vertexCount = 0;
  std::uint32_t triangleCount = 0;
  // Row-major, row-vector layout (translation in elements 12 to 14).
  std::array<float, 16> transform{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::uint64_t vertexTotal = 0;
  bool valid = false;

  // Back to the freshly reset state: empty arrays, zero counts, identity transform.
  void reset() { *this = MeshFrame{}; }
};

}  // namespace smoke::alembic
