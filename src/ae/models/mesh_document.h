// The plug-in's own mesh document: triangle meshes with their attributes, placement and
// material, filled by the glTF and OBJ loaders and later baked into one MeshFrame.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace vox::gltf {

struct Material {
  std::array<float, 4> baseColor{1.0f, 1.0f, 1.0f, 1.0f};
  float metallic = 0.0f;
  float roughness = 0.5f;
  std::array<float, 3> emissive{0.0f, 0.0f, 0.0f};
  float ior = 1.5f;
  float transmission = 0.0f;
  float clearcoat = 0.0f;
  float clearcoatRoughness = 0.0f;
  std::array<float, 3> sheenColor{0.0f, 0.0f, 0.0f};
  float sheenRoughness = 0.0f;
  float thickness = 0.0f;
  std::array<float, 3> attenuationColor{1.0f, 1.0f, 1.0f};
  float attenuationDistance = 0.0f;
  std::string name;
  // Texture file references as written in the source; empty when absent or embedded.
  std::string baseColorTexture;
  std::string normalTexture;
  std::string metallicRoughnessTexture;
};

struct Mesh {
  std::vector<float> positions;  // x, y, z per vertex, in the mesh's own space
  std::vector<float> normals;    // x, y, z per vertex
  std::vector<float> uvs;        // u, v per vertex
  std::vector<float> tangents;   // x, y, z, w per vertex; may be empty
  std::vector<float> colors;     // r, g, b, a per vertex; may be empty
  std::vector<std::uint32_t> indices;  // three per triangle, source winding
  // Column-major placement (translation in elements 12 to 14).
  std::array<float, 16> matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::int32_t material = 0;  // index into Document::materials; 0 is the default
  std::string name;
};

struct Document {
  std::vector<Mesh> meshes;
  std::vector<Material> materials;
  std::string error;  // empty unless the last load failed
};

// Loads a glTF text or GLB file. True when the file parsed, its buffers loaded and the
// document validated (even without any mesh); false with doc.error set otherwise.
bool load(const std::string& path, Document& doc);

}  // namespace vox::gltf

namespace vox {

// Area-weighted vertex normals: every triangle whose three indices are below the vertex
// count adds its unnormalised face normal to its corners; non-zero sums are normalised.
std::vector<float> generateNormals(const std::vector<float>& positions,
                                   const std::vector<std::uint32_t>& indices);

// Runs one loader so that nothing it throws (out of memory, a library's own error) leaves it:
// the document is emptied and its error names the format, the reason and the path.
template <typename Load>
bool loadWithoutThrowing(const char* format, const std::string& path, gltf::Document& doc, Load&& load) {
  try {
    return load();
  } catch (const std::exception& e) {
    doc = gltf::Document{};
    doc.error = std::string(format) + " read failed (" + e.what() + "): " + path;
  } catch (...) {
    doc = gltf::Document{};
    doc.error = std::string(format) + " read failed: " + path;
  }
  return false;
}

}  // namespace vox
