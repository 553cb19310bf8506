#include "src/ae/models/fbx_model.h"

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/importerdesc.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "src/ae/models/fbx_rig.h"
#include "src/ae/diagnostics/perf.h"

namespace smoke::fbx {

struct Model::Impl {
  struct CachedFrame {
    std::vector<float> positions;
    std::vector<float> normals;
  };

  std::unique_ptr<Assimp::Importer> scene;  // owns the imported scene
  const aiAnimation* anim = nullptr;
  std::string lastError;
  std::string path;
  std::unordered_map<std::int64_t, CachedFrame> frames;
  std::vector<std::uint32_t> indices;
  std::uint32_t vertexCount = 0;
  std::uint32_t triangleCount = 0;
  bool topologyReady = false;
  // Evaluation state of the imported scene.
  Rig rig;
  std::vector<int> channels;
  std::vector<Mat4> world;

  Impl() { frames.max_load_factor(1.0f); }
  const aiScene* imported() const { return scene ? scene->GetScene() : nullptr; }
  const CachedFrame* frameAt(std::int64_t tick);
};

namespace {

constexpr std::size_t kMaxCachedFrames = 512;
constexpr double kTicksPerSecond = 120.0;

// The importer reads several formats; only a file it read as FBX is an FBX model.
bool readAsFbx(const Assimp::Importer& importer, const aiScene& scene) {
  const aiImporterDesc* fbx = importer.GetImporterInfo(importer.GetImporterIndex("fbx"));
  aiString format;
  return fbx && scene.mMetaData && scene.mMetaData->Get("SourceAsset_Format", format) &&
         std::string(format.C_Str()) == fbx->mName;
}

bool nodesMoved(const std::vector<Mat4>& a, const std::vector<Mat4>& b) {
  for (std::size_t n = 0; n < a.size() && n < b.size(); ++n) {
    for (int e = 0; e < 12; ++e) {
      if (std::fabs(a[n][e] - b[n][e]) > 1e-5) return true;
    }
  }
  return false;
}

// The first animation that moves some node between its start and its midpoint drives the
// model; otherwise the scene's default (first) animation does.
const aiAnimation* chooseAnimation(const aiScene& scene, const Rig& rig) {
  std::vector<Mat4> atStart, atMid;
  for (unsigned a = 0; a < scene.mNumAnimations; ++a) {
    const aiAnimation* anim = scene.mAnimations[a];
    if (!anim) continue;
    const double end = durationSeconds(*anim);
    if (!(0.0 < end)) continue;
    const std::vector<int> channels = channelsOf(rig, anim);
    evaluateNodes(rig, anim, channels, 0.0, atStart);
    evaluateNodes(rig, anim, channels, end * 0.5, atMid);
    if (!atStart.empty() && nodesMoved(atStart, atMid)) return anim;
  }
  return scene.mNumAnimations > 0 ? scene.mAnimations[0] : nullptr;
}

}  // namespace

const Model::Impl::CachedFrame* Model::Impl::frameAt(std::int64_t tick) {
  if (const auto it = frames.find(tick); it != frames.end()) return &it->second;
  CachedFrame frame;
  std::vector<std::uint32_t> triangles;
  {
    perf::Scope timing("fbx-eval-pos");
    const double seconds = tick < 0 ? 0.0 : double(tick) / kTicksPerSecond;
    evaluateNodes(rig, anim, channels, seconds, world);
    gatherPositions(rig, world, frame.positions, &frame.normals, topologyReady ? nullptr : &triangles);
  }
  if (frame.positions.empty()) return nullptr;
  if (!topologyReady) {
    indices = std::move(triangles);
    vertexCount = static_cast<std::uint32_t>(frame.positions.size() / 3);
    triangleCount = static_cast<std::uint32_t>(indices.size() / 3);
    topologyReady = true;
  }
  if (frames.size() >= kMaxCachedFrames) frames.clear();  // no partial eviction
  return &frames.emplace(tick, std::move(frame)).first->second;
}

Model::Model() : impl_(std::make_unique<Impl>()) {}
Model::~Model() = default;

bool Model::open(const std::string& path) {
  Impl& s = *impl_;
  s.lastError.clear();
  s.path = path;
  s.scene.reset();
  s.anim = nullptr;
  s.frames.clear();
  s.indices.clear();
  s.vertexCount = s.triangleCount = 0;
  s.topologyReady = false;

  auto importer = std::make_unique<Assimp::Importer>();
  // Pivots folded into node transforms; nothing but geometry, skins and animation is read.
  importer->SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
  importer->SetPropertyBool(AI_CONFIG_IMPORT_FBX_READ_MATERIALS, false);
  importer->SetPropertyBool(AI_CONFIG_IMPORT_FBX_READ_TEXTURES, false);
  importer->SetPropertyBool(AI_CONFIG_IMPORT_FBX_READ_CAMERAS, false);
  importer->SetPropertyBool(AI_CONFIG_IMPORT_FBX_READ_LIGHTS, false);
  importer->SetPropertyBool(AI_CONFIG_FBX_CONVERT_TO_M, false);
  // No global-scale step: positions stay in the file's own units.
  const aiScene* scene = importer->ReadFile(path, aiProcess_Triangulate | aiProcess_GenSmoothNormals);
  std::string description;
  if (!scene) {
    description = importer->GetErrorString();
  } else if (!scene->mRootNode || !readAsFbx(*importer, *scene)) {
    description = "not an FBX scene";
  }
  if (!description.empty() || !scene) {
    s.lastError = "ufbx_load_file failed: " + description + " (" + path + ")";
    return false;
  }
  buildRig(*scene, s.rig);
  s.anim = chooseAnimation(*scene, s.rig);
  s.channels = channelsOf(s.rig, s.anim);
  s.scene = std::move(importer);
  return true;
}

bool Model::is_open() const { return impl_ && impl_->imported(); }

std::string Model::last_error() const { return impl_ ? impl_->lastError : std::string(); }

bool Model::sample(double time, alembic::MeshFrame& out) const {
  out.reset();
  if (!impl_ || !impl_->imported() || !std::isfinite(time)) return false;
  Impl& s = *impl_;
  // Nearest tick, halves away from zero; far-out times are held inside the 64-bit range.
  const double scaled = std::fmax(-9.0e15, std::fmin(9.0e15, time * kTicksPerSecond));
  const std::int64_t tick = std::llround(scaled);
  const Impl::CachedFrame* current = s.frameAt(tick);
  if (!current || current->positions.empty()) return false;
  out.positions = current->positions;
  out.normals = current->normals;
  out.indices = s.indices;
  out.vertexCount = s.vertexCount;
  out.triangleCount = s.triangleCount;
  out.vertexTotal = s.vertexCount;
  out.valid = true;
  if (out.vertexCount == 0 || out.triangleCount == 0) return false;
  const Impl::CachedFrame* previous = s.frameAt(tick - 4);
  if (!previous || previous->positions.size() != out.positions.size()) return true;
  out.velocities.resize(out.positions.size());
  for (std::size_t i = 0; i < out.positions.size(); ++i) {
    out.velocities[i] = (out.positions[i] - previous->positions[i]) * 30.0f;
  }
  return true;
}

}  // namespace smoke::fbx
