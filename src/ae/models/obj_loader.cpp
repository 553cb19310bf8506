// OBJ text: meshes split at object, group and material changes, polygons cut into fans,
// and face corners with the same position, texture and normal references shared.
#include "src/ae/models/obj_loader.h"

#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "src/ae/diagnostics/logger.h"

namespace vox::obj {
namespace {

using CornerKey = std::tuple<std::int32_t, std::int32_t, std::int32_t>;

// Two lifetimes share this state. The file-wide lists and materials last for the whole load, since
// face references count from the start of the file and not of the mesh; the members of the mesh
// being gathered are reset together by flush.
struct ObjState {
  std::string path;
  std::string folder;
  gltf::Document* doc = nullptr;
  // File-wide lists, in line order.
  std::vector<float> positions, colors, texcoords, normals;
  // Once set it stays set for the rest of the file, so meshes already stored remain without
  // colours while the current and later ones receive them.
  bool fileHasColors = false;
  MaterialLibrary library;
  // Maps a name to its index in doc->materials. Entries are made at first use, so library
  // materials that no usemtl line names never reach the document.
  std::map<std::string, std::int32_t> usedMaterials;
  // The mesh being gathered.
  gltf::Mesh mesh;
  // Holds vertex numbers of the current mesh, so it must be cleared whenever that mesh is handed
  // over; a stale entry would point into the wrong vertex array.
  std::map<CornerKey, std::uint32_t> corners;
  bool hasTriangles = false;
  bool hasFileNormals = false;
};

// A 1-based (or negative, counted from the end) reference turned into a 0-based index;
// -1 when it is 0 or reaches before the start.
std::int32_t toIndex(std::int32_t k, std::size_t countSoFar) {
  if (k >= 1) return k - 1;
  if (k == 0) return -1;
  // Negative references are resolved against the count at the moment the face is read, so later
  // lines cannot shift them. With 10 positions, -1 gives 9, -10 gives 0 and -11 falls before the
  // start.
  const std::int64_t index = std::int64_t(k) + std::int64_t(countSoFar);
  return index < 0 ? -1 : static_cast<std::int32_t>(index);
}

bool within(std::int32_t index, std::size_t count) {
  return index >= 0 && std::size_t(index) < count;
}

// Stores the gathered mesh when it has triangles, drops it otherwise, and leaves an empty one
// either way. The material index is carried over because a usemtl choice stays in force across
// object and group lines.
void flush(ObjState& s) {
  if (s.hasTriangles && !s.mesh.positions.empty() && !s.mesh.indices.empty()) {
    // One corner with a valid normal is enough to keep the file's normals, and corners without one
    // then stay at zero. With none at all, the zero placeholders pushed by cornerVertex are
    // replaced as a whole.
    if (!s.hasFileNormals) s.mesh.normals = generateNormals(s.mesh.positions, s.mesh.indices);
    const std::int32_t material = s.mesh.material;
    s.doc->meshes.push_back(std::move(s.mesh));
    s.mesh = gltf::Mesh{};
    s.mesh.material = material;
  } else {
    const std::int32_t material = s.mesh.material;
    s.mesh = gltf::Mesh{};
    s.mesh.material = material;
  }
  s.corners.clear();
  s.hasTriangles = false;
  s.hasFileNormals = false;
}

// Turns a face word ("p", "p/t", "p//n" or "p/t/n") into a vertex of the current mesh, reusing an
// earlier one with the same key. In "7//3" the texture part is empty, parses as 0 and so becomes
// -1, meaning absent.
std::uint32_t cornerVertex(ObjState& s, std::string_view word) {
  const std::size_t slash1 = word.find('/');
  const std::size_t slash2 = slash1 == std::string_view::npos ? slash1 : word.find('/', slash1 + 1);
  std::string_view tPart, nPart;
  if (slash1 != std::string_view::npos) {
    tPart = word.substr(slash1 + 1, slash2 == std::string_view::npos ? slash2 : slash2 - slash1 - 1);
    if (slash2 != std::string_view::npos) nPart = word.substr(slash2 + 1);
  }
  const CornerKey key{toIndex(text::parseIntPrefix(word.substr(0, slash1)), s.positions.size() / 3),
                      toIndex(text::parseIntPrefix(tPart), s.texcoords.size() / 2),
                      toIndex(text::parseIntPrefix(nPart), s.normals.size() / 3)};
  // The key holds resolved indices, so different spellings of one reference meet here: with 10
  // positions, "-1" and "10" share a vertex. Corners that differ in texture or normal get separate
  // vertices even at the same position.
  if (const auto it = s.corners.find(key); it != s.corners.end()) return it->second;

  gltf::Mesh& m = s.mesh;
  const std::uint32_t vertex = static_cast<std::uint32_t>(m.positions.size() / 3);
  const auto [p, t, n] = key;
  const bool hasP = within(p, s.positions.size() / 3);
  // A position reference out of range becomes the origin instead of being skipped, because
  // positions, uvs and normals must all grow by one vertex together.
  for (int k = 0; k < 3; ++k) m.positions.push_back(hasP ? s.positions[p * 3 + k] : 0.0f);
  if (s.fileHasColors) {
    // Colours may start part-way through a mesh; earlier vertices get white so the array
    // always matches the vertex count.
    m.colors.resize(std::size_t(vertex) * 4, 1.0f);
    const bool hasC = within(p, s.colors.size() / 3);
    for (int k = 0; k < 3; ++k) m.colors.push_back(hasC ? s.colors[p * 3 + k] : 1.0f);
    m.colors.push_back(1.0f);
  }
  if (within(t, s.texcoords.size() / 2)) {
    m.uvs.push_back(s.texcoords[t * 2]);
    // The v coordinate is turned over, so 0.25 becomes 0.75; a missing reference gets a plain 0, 0
    // in the branch below.
    m.uvs.push_back(1.0f - s.texcoords[t * 2 + 1]);
  } else {
    m.uvs.push_back(0.0f);
    m.uvs.push_back(0.0f);
  }
  const bool hasN = within(n, s.normals.size() / 3);
  if (hasN) s.hasFileNormals = true;
  for (int k = 0; k < 3; ++k) m.normals.push_back(hasN ? s.normals[n * 3 + k] : 0.0f);
  s.corners.emplace(key, vertex);
  return vertex;
}

void face(ObjState& s, text::Words& words) {
  std::vector<std::uint32_t> verts;
  std::string_view word;
  while (words.next(word)) verts.push_back(cornerVertex(s, word));
  if (verts.size() < 3) return;
  // A polygon of n corners gives n - 2 triangles that all start at its first corner: a quad 0 1 2
  // 3 becomes 0 1 2 and 0 2 3, which keeps the source winding.
  for (std::size_t i = 1; i + 1 < verts.size(); ++i) {
    s.mesh.indices.insert(s.mesh.indices.end(), {verts[0], verts[i], verts[i + 1]});
  }
  s.hasTriangles = true;
}

// The library is consulted at the first use of a name and the result is remembered, so an mtllib
// line must come before the usemtl lines that need it. An unknown name still gets its own entry
// with default values, and an empty name means the fallback at index 0.
std::int32_t resolveMaterial(ObjState& s, const std::string& name) {
  if (name.empty()) return 0;
  if (const auto it = s.usedMaterials.find(name); it != s.usedMaterials.end()) return it->second;
  gltf::Material material;
  if (const auto lib = s.library.find(name); lib != s.library.end()) {
    material = lib->second;
    if (material.name.empty()) material.name = name;
  } else {
    material.name = name;
  }
  const auto index = static_cast<std::int32_t>(s.doc->materials.size());
  s.doc->materials.push_back(std::move(material));
  s.usedMaterials.emplace(name, index);
  return index;
}

void materialLibrary(ObjState& s, const text::Words& words) {
  // The rest of the line is taken as one name, so a library file name may contain spaces.
  const std::string_view name = text::trimTrailing(words.rest());
  if (name.empty()) return;
  std::string file, why;
  if (!paths::confinedJoin(s.folder, name, file, why)) {
    VELMORAN_LOG(warn) << "[OBJ] mtllib not read (" << why << ") in " << s.path;
    return;
  }
  readMaterialLibrary(file, s.library);  // a library that cannot be opened is ignored
}

void vertexLine(ObjState& s, text::Words& words) {
  float v[6] = {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f};
  const int read = text::readNumbers(words, v, 6);
  s.positions.insert(s.positions.end(), v, v + 3);
  // Colours are stored for each position line, white where none are given, so that one index
  // addresses both lists; fileHasColors decides whether they reach a mesh.
  s.colors.insert(s.colors.end(), v + 3, v + 6);
  if (read == 6) s.fileHasColors = true;  // all three colour numbers were given
}

void line(ObjState& s, std::string_view text) {
  if (text.empty() || text.front() == '#') return;
  text::Words words(text);
  std::string_view key;
  if (!words.next(key)) return;
  if (key == "v") {
    vertexLine(s, words);
  } else if (key == "vt") {
    float uv[2] = {0.0f, 0.0f};
    text::readNumbers(words, uv, 2);
    s.texcoords.insert(s.texcoords.end(), uv, uv + 2);
  } else if (key == "vn") {
    float n[3] = {0.0f, 0.0f, 0.0f};
    text::readNumbers(words, n, 3);
    s.normals.insert(s.normals.end(), n, n + 3);
  } else if (key == "f") {
    face(s, words);
  } else if (key == "o" || key == "g") {
    // Without triangles there is nothing to split off, so an "o" line followed by a "g" line makes
    // no empty mesh.
    if (s.hasTriangles) flush(s);
  } else if (key == "usemtl") {
    std::string_view name;
    if (!words.next(name)) name = {};
    const std::int32_t index = resolveMaterial(s, std::string(name));
    if (s.hasTriangles) flush(s);
    // Assigned after the flush, because flush stores the finished mesh under its old material and
    // carries that index into the new one.
    s.mesh.material = index;
  } else if (key == "mtllib") {
    materialLibrary(s, words);
  }
}

bool loadObj(const std::string& path, gltf::Document& doc) {
  doc = gltf::Document{};
  ObjState s;
  s.path = path;
  s.folder = paths::folderOf(path);
  s.doc = &doc;
  gltf::Material fallback;
  fallback.name = "obj_default";
  // The fallback must be the first material: meshes start with material 0, and resolveMaterial
  // answers 0 for an empty name.
  doc.materials.push_back(fallback);
  if (!text::forEachLine(path, [&](std::string_view l) { line(s, l); })) {
    doc.materials.clear();
    doc.error = "OBJ open failed: " + path;
    return false;
  }
  // The last mesh has no following line to close it, so it is stored here.
  flush(s);
  if (doc.meshes.empty()) {
    doc.error = "OBJ contained no triangulated faces: " + path;
    return false;
  }
  return true;
}

}  // namespace

bool load(const std::string& path, gltf::Document& doc) {
  return loadWithoutThrowing("OBJ", path, doc, [&] { return loadObj(path, doc); });
}

}  // namespace vox::obj
