// Sampling FBX, glTF and OBJ files into one triangle mesh under the model caches' lock, bad
// triangles dropped, and the recentring box of a model.
#include "src/ae/scene/model_sample.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "src/ae/models/fbx_model.h"
#include "src/ae/models/mesh_document.h"
#include "src/ae/models/obj_loader.h"
#include "src/ae/scene/model_archive.h"

namespace smoke {

namespace {

struct CachedArchive {
  std::shared_ptr<alembic::Archive> archive;
  std::vector<std::string> meshPaths;
};

// Every model-file read, evaluation and cache access runs under `mutex`, the FBX models' own
// frame caches included; the boxes have a lock of their own that is never held while sampling.
struct ModelCaches {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<fbx::Model>> fbx;
  std::unordered_map<std::string, alembic::MeshFrame> statics;
  std::unordered_map<std::string, CachedArchive> archives;
  std::mutex boxMutex;
  std::unordered_map<std::string, std::array<float, 6>> boxes;
};

ModelCaches& caches() {
  static ModelCaches c;
  return c;
}

bool inRange(const std::uint32_t* t, std::uint64_t vertices) {
  return t[0] < vertices && t[1] < vertices && t[2] < vertices;
}

// Keeps the whole triangles whose corners are all below `vertices`; an index beyond them would
// reach the GPU and read outside its arrays.
std::uint32_t keepTrianglesInRange(std::vector<std::uint32_t>& indices, std::uint64_t vertices) {
  std::size_t kept = 0;
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
    if (!inRange(&indices[t], vertices)) continue;
    for (int k = 0; k < 3; ++k) indices[kept++] = indices[t + k];
  }
  indices.resize(kept);
  return std::uint32_t(kept / 3);
}

// A sampled frame whose topology drifted from its vertices loses the triangles that no longer fit.
void dropBadTriangles(alembic::MeshFrame& f) {
  const std::uint64_t vertices = std::min<std::uint64_t>(f.vertexCount, f.positions.size() / 3);
  f.triangleCount = keepTrianglesInRange(f.indices, vertices);
}

// One document mesh appended to the frame: positions carried by its column-major matrix, its
// own in-range triangles offset by the vertices already there.
void appendMesh(const vox::gltf::Mesh& mesh, alembic::MeshFrame& f) {
  const std::size_t vertices = mesh.positions.size() / 3;
  const std::uint64_t base = f.positions.size() / 3;
  if (base + vertices > std::numeric_limits<std::uint32_t>::max()) return;
  const auto& m = mesh.matrix;
  for (std::size_t i = 0; i < vertices; ++i) {
    const float x = mesh.positions[3 * i], y = mesh.positions[3 * i + 1], z = mesh.positions[3 * i + 2];
    f.positions.insert(f.positions.end(), {m[0] * x + m[4] * y + m[8] * z + m[12],
                                           m[1] * x + m[5] * y + m[9] * z + m[13],
                                           m[2] * x + m[6] * y + m[10] * z + m[14]});
  }
  std::vector<std::uint32_t> indices = mesh.indices;
  keepTrianglesInRange(indices, vertices);
  for (const std::uint32_t i : indices) f.indices.push_back(std::uint32_t(i + base));
}

bool sampleFbx(ModelCaches& c, const std::string& path, double time, alembic::MeshFrame& out) {
  auto it = c.fbx.find(path);
  if (it == c.fbx.end()) {
    auto model = std::make_shared<fbx::Model>();
    if (!model->open(path)) return false;
    it = c.fbx.emplace(path, std::move(model)).first;
  }
  const bool ok = it->second->sample(time, out);
  dropBadTriangles(out);
  return ok;
}

bool sampleStatic(ModelCaches& c, const std::string& path, bool obj, alembic::MeshFrame& out) {
  if (const auto it = c.statics.find(path); it != c.statics.end()) {
    out = it->second;
    return out.vertexCount != 0;
  }
  vox::gltf::Document doc;
  const bool loaded = obj ? vox::obj::load(path, doc) : vox::gltf::load(path, doc);
  if (!loaded || doc.meshes.empty()) return false;
  alembic::MeshFrame frame = bakeModelDocument(doc);
  if (frame.vertexCount == 0 || frame.triangleCount == 0) return false;
  out = c.statics.emplace(path, std::move(frame)).first->second;
  return true;
}

// This build's archive never opens, so nothing is cached and the file is tried again.
bool sampleArchive(ModelCaches& c, const std::string& path) {
  if (c.archives.count(path) != 0) return false;
  auto archive = std::make_shared<alembic::Archive>();
  if (!archive->open(path)) return false;
  c.archives.emplace(path, CachedArchive{std::move(archive), {}});
  return false;
}

}  // namespace

alembic::MeshFrame bakeModelDocument(const vox::gltf::Document& doc) {
  alembic::MeshFrame f;
  for (const vox::gltf::Mesh& mesh : doc.meshes) appendMesh(mesh, f);
  f.vertexCount = std::uint32_t(f.positions.size() / 3);
  f.triangleCount = std::uint32_t(f.indices.size() / 3);
  f.vertexTotal = f.vertexCount;
  f.valid = true;
  return f;
}

std::string modelPathExtension(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) return {};
  std::string ext = path.substr(dot);
  for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return ext;
}

bool sampleModelMesh(const std::string& path, double time, alembic::MeshFrame& out) {
  if (path.empty()) return false;
  const std::string ext = modelPathExtension(path);
  ModelCaches& c = caches();
  std::lock_guard<std::mutex> lock(c.mutex);
  if (ext == ".fbx") return sampleFbx(c, path, time, out);
  if (ext == ".gltf" || ext == ".glb" || ext == ".obj") return sampleStatic(c, path, ext == ".obj", out);
  return sampleArchive(c, path);
}

bool modelRecenterBBox(const std::string& path, float min[3], float max[3]) {
  if (path.empty()) return false;
  ModelCaches& c = caches();
  {
    std::lock_guard<std::mutex> lock(c.boxMutex);
    if (const auto it = c.boxes.find(path); it != c.boxes.end()) {
      for (int a = 0; a < 3; ++a) min[a] = it->second[a], max[a] = it->second[3 + a];
      return true;
    }
  }
  alembic::MeshFrame frame;
  if (!sampleModelMesh(path, 0.0, frame) || frame.positions.size() < 3) return false;
  std::array<float, 6> box{1e30f, 1e30f, 1e30f, -1e30f, -1e30f, -1e30f};
  for (std::size_t i = 0; i + 2 < frame.positions.size(); i += 3) {
    for (int a = 0; a < 3; ++a) {
      box[a] = std::min(box[a], frame.positions[i + a]);
      box[3 + a] = std::max(box[3 + a], frame.positions[i + a]);
    }
  }
  std::lock_guard<std::mutex> lock(c.boxMutex);
  c.boxes[path] = box;
  for (int a = 0; a < 3; ++a) min[a] = box[a], max[a] = box[3 + a];
  return true;
}

}  // namespace smoke
