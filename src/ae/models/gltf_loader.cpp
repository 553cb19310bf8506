// glTF and GLB files into the mesh document: one Mesh per usable primitive of every node,
// placed by the node's world matrix.
#include "src/ae/models/gltf_internal.h"

namespace vox::gltf {
namespace {

using detail::Failure;

// Turns a glTF or GLB file into a Document by reading it, parsing it, checking it and then
// building meshes. Each of the first three steps runs only if the one before it succeeded, and the
// first failure becomes the document's error text. Nothing is unpacked until checkModel has
// passed, because the unpacking functions do not test their reads. Materials come from the raw
// JSON and meshes from the typed model, and the two meet through a material index shifted by one.
std::string failureText(Failure f, const detail::Source& source, const std::string& path) {
  switch (f) {
    case Failure::Parse: return "cgltf_parse_file failed for: " + path;
    case Failure::Buffers: return "cgltf_load_buffers failed (missing .bin or external buffer?): " + path;
    case Failure::Refused: return "glTF buffer reference refused (" + source.refusal + "): " + path;
    default: return "cgltf_validate rejected the document: " + path;
  }
}

// An attribute of set index 0 with exactly `n` elements of `comps` components, or -1.
int attribute(const tinygltf::Model& m, const tinygltf::Primitive& p, const char* name,
              std::size_t n, int comps) {
  const auto it = p.attributes.find(name);
  if (it == p.attributes.end()) return -1;
  const tinygltf::Accessor& a = m.accessors[std::size_t(it->second)];
  // The vertex arrays run in parallel, so an attribute whose count differs from the positions is
  // treated as absent and the caller falls back.
  return a.count == n && detail::componentCount(a.type) == comps ? it->second : -1;
}

// Triangles of a corner list by primitive mode; a triangle naming a vertex that does not
// exist is dropped, so no consumer ever sees an index past the vertex count.
std::vector<std::uint32_t> triangles(const std::vector<std::uint32_t>& c, int mode, std::size_t n) {
  std::vector<std::uint32_t> out;
  const std::size_t m = c.size();
  if (m < 3) return out;
  auto add = [&](std::uint32_t a, std::uint32_t b, std::uint32_t d) {
    if (a < n && b < n && d < n) out.insert(out.end(), {a, b, d});
  };
  if (mode == TINYGLTF_MODE_TRIANGLES) {
    // Leftover corners are ignored: seven corners give two triangles.
    for (std::size_t i = 0; i + 2 < m; i += 3) add(c[i], c[i + 1], c[i + 2]);
  } else if (mode == TINYGLTF_MODE_TRIANGLE_STRIP) {
    // Every second triangle of a strip swaps its last two corners to keep the same winding.
    // Corners 0 1 2 3 give (0, 1, 2) and (1, 3, 2).
    for (std::size_t i = 0; i + 2 < m; ++i) {
      if (i % 2 == 0) add(c[i], c[i + 1], c[i + 2]);
      else add(c[i], c[i + 2], c[i + 1]);
    }
  } else {
    // The remaining case is a fan, since usable has already ruled out the other modes. Corners 0
    // to 4 give (0, 1, 2), (0, 2, 3) and (0, 3, 4).
    for (std::size_t i = 1; i + 1 < m; ++i) add(c[0], c[i], c[i + 1]);
  }
  return out;
}

bool usable(const tinygltf::Model& m, const tinygltf::Primitive& p) {
  const bool triangleMode = p.mode == TINYGLTF_MODE_TRIANGLES || p.mode == TINYGLTF_MODE_TRIANGLE_STRIP ||
                            p.mode == TINYGLTF_MODE_TRIANGLE_FAN;
  const auto pos = p.attributes.find("POSITION");
  return triangleMode && pos != p.attributes.end() &&
         m.accessors[std::size_t(pos->second)].type == TINYGLTF_TYPE_VEC3;
}

// Call only for a primitive that passed usable; the lookup of POSITION below throws if the
// attribute is missing.
void addPrimitive(const tinygltf::Model& m, const tinygltf::Node& node, const tinygltf::Mesh& mesh,
                  std::size_t primitiveIndex, const std::array<float, 16>& world, Document& doc) {
  const tinygltf::Primitive& p = mesh.primitives[primitiveIndex];
  const int posAccessor = p.attributes.at("POSITION");
  const std::size_t n = m.accessors[std::size_t(posAccessor)].count;

  Mesh out;
  std::vector<std::uint32_t> corners;
  if (p.indices != -1) {
    corners = detail::unpackIndices(m, p.indices);
  } else {
    // Without an index accessor the vertices are taken in order, which lets both cases share the
    // triangle building.
    corners.resize(n);
    for (std::size_t i = 0; i < n; ++i) corners[i] = static_cast<std::uint32_t>(i);
  }
  out.indices = triangles(corners, p.mode, n);
  // Leaves before any attribute is unpacked, so a primitive with no valid triangle adds no mesh.
  if (out.indices.empty()) return;

  out.matrix = world;
  // Slot 0 of the document's materials is the default, so file material 0 becomes 1 and a
  // primitive without a material gets 0.
  out.material = p.material >= 0 ? p.material + 1 : 0;
  out.name = !mesh.name.empty() ? mesh.name : node.name;
  // The number is the position in the file's list, counting primitives that were skipped.
  if (mesh.primitives.size() > 1) out.name += "#" + std::to_string(primitiveIndex);
  out.positions = detail::unpackFloats(m, posAccessor);
  if (const int uv = attribute(m, p, "TEXCOORD_0", n, 2); uv >= 0) {
    out.uvs = detail::unpackFloats(m, uv);
  } else {
    out.uvs.assign(2 * n, 0.0f);
  }
  if (const int nrm = attribute(m, p, "NORMAL", n, 3); nrm >= 0) {
    out.normals = detail::unpackFloats(m, nrm);
  } else {
    // Needs the positions and the filtered indices, so both must be set before this point.
    out.normals = generateNormals(out.positions, out.indices);
  }
  if (const int tan = attribute(m, p, "TANGENT", n, 4); tan >= 0) out.tangents = detail::unpackFloats(m, tan);
  if (const int col = attribute(m, p, "COLOR_0", n, 4); col >= 0) {
    out.colors = detail::unpackFloats(m, col);
  } else if (const int rgb = attribute(m, p, "COLOR_0", n, 3); rgb >= 0) {
    // Three-component colours are widened to four with an alpha of 1, so a consumer sees a single
    // layout.
    const std::vector<float> c = detail::unpackFloats(m, rgb);
    out.colors.reserve(4 * n);
    for (std::size_t i = 0; i < n; ++i) out.colors.insert(out.colors.end(), {c[i * 3], c[i * 3 + 1], c[i * 3 + 2], 1.0f});
  }
  doc.meshes.push_back(std::move(out));
}

bool loadGltf(const std::string& path, Document& doc) {
  doc = Document{};
  // parseModel moves the buffers out of this, but its JSON is still needed for the materials and
  // its refusal text for the error message.
  detail::Source source;
  tinygltf::Model model;
  Failure f = detail::readSource(path, source);
  if (f == Failure::None) f = detail::parseModel(source, model);
  if (f == Failure::None) f = detail::checkModel(model);
  if (f != Failure::None) {
    doc.error = failureText(f, source, path);
    return false;
  }
  doc.materials = detail::readMaterials(source.json);
  const std::vector<std::array<float, 16>> world = detail::worldMatrices(model);
  // Every node with a mesh counts, whether or not a scene places it.
  for (std::size_t i = 0; i < model.nodes.size(); ++i) {
    const tinygltf::Node& node = model.nodes[i];
    if (node.mesh < 0) continue;
    const tinygltf::Mesh& mesh = model.meshes[std::size_t(node.mesh)];
    for (std::size_t p = 0; p < mesh.primitives.size(); ++p) {
      if (usable(model, mesh.primitives[p])) addPrimitive(model, node, mesh, p, world[i], doc);
    }
  }
  // A file that yields no meshes still counts as loaded.
  return true;
}

}  // namespace

bool load(const std::string& path, Document& doc) {
  return loadWithoutThrowing("glTF", path, doc, [&] { return loadGltf(path, doc); });
}

}  // namespace vox::gltf
