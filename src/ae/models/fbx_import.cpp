// Reading a model file with the import library, refusing any file not read as FBX, and
// choosing the animation that drives the model.
#include "src/ae/models/fbx_import.h"

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/importerdesc.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <cmath>
#include <vector>

namespace smoke::fbx {
namespace {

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
void chooseAnimation(const aiScene& scene, ImportedModel& out) {
  std::vector<Mat4> atStart, atMid;
  for (unsigned a = 0; a < scene.mNumAnimations; ++a) {
    const aiAnimation* anim = scene.mAnimations[a];
    if (!anim) continue;
    RigAnimation candidate = animationOf(out.rig, *anim);
    const double end = durationSeconds(candidate);
    if (!(0.0 < end)) continue;
    evaluateNodes(out.rig, &candidate, 0.0, atStart);
    evaluateNodes(out.rig, &candidate, end * 0.5, atMid);
    if (!atStart.empty() && nodesMoved(atStart, atMid)) {
      out.animated = true;
      out.animation = std::move(candidate);
      return;
    }
  }
  if (scene.mNumAnimations > 0 && scene.mAnimations[0]) {
    out.animated = true;
    out.animation = animationOf(out.rig, *scene.mAnimations[0]);
  }
}

}  // namespace

bool importModel(const std::string& path, ImportedModel& out, std::string& error) {
  out = ImportedModel{};
  Assimp::Importer importer;
  // Pivots folded into node transforms; nothing but geometry, skins and animation is read.
  importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
  importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_READ_MATERIALS, false);
  importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_READ_TEXTURES, false);
  importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_READ_CAMERAS, false);
  importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_READ_LIGHTS, false);
  importer.SetPropertyBool(AI_CONFIG_FBX_CONVERT_TO_M, false);
  // No global-scale step: positions stay in the file's own units.
  const aiScene* scene = importer.ReadFile(path, aiProcess_Triangulate | aiProcess_GenSmoothNormals);
  if (!scene) {
    error = importer.GetErrorString();
    return false;
  }
  if (!scene->mRootNode || !readAsFbx(importer, *scene)) {
    error = "not an FBX scene";
    return false;
  }
  buildRig(*scene, out.rig);
  chooseAnimation(*scene, out);
  return true;
}

}  // namespace smoke::fbx
