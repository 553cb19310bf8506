// What every mesh document must hold after a load, whatever the file was.
#pragma once

#include "src/ae/models/mesh_document.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzz {

inline void checkDocument(bool ok, const vox::gltf::Document& doc) {
  FUZZ_CHECK(ok == doc.error.empty());
  if (!ok) {
    FUZZ_CHECK(doc.meshes.empty());
    return;
  }
  for (const vox::gltf::Mesh& m : doc.meshes) {
    FUZZ_CHECK(m.positions.size() % 3 == 0);
    const std::size_t n = m.positions.size() / 3;
    FUZZ_CHECK(m.indices.size() % 3 == 0);
    for (const std::uint32_t i : m.indices) FUZZ_CHECK(i < n);  // only existing vertices
    FUZZ_CHECK(m.normals.size() == 3 * n);
    FUZZ_CHECK(m.uvs.size() == 2 * n);
    FUZZ_CHECK(m.tangents.empty() || m.tangents.size() == 4 * n);
    FUZZ_CHECK(m.colors.empty() || m.colors.size() == 4 * n);
    FUZZ_CHECK(m.material >= 0 && std::size_t(m.material) < doc.materials.size());
  }
}

}  // namespace fuzz
