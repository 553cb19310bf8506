// The button's work: this instance's or an earlier session's waiting commit applied, else the
// shot gathered (camera, lights, keyframes, meshes with their matrices) and the viewer started.
#include "src/ae/ui/realtime_button.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "src/ae/app/global.h"
#include "src/ae/bridge/commit_apply.h"
#include "src/ae/bridge/keyframe_sections.h"
#include "src/ae/bridge/launch_snapshot.h"
#include "src/ae/bridge/realtime_files.h"
#include "src/ae/bridge/realtime_session.h"
#include "src/ae/bridge/viewer_launch.h"
#include "src/ae/diagnostics/logger.h"
#include "src/ae/frames/render_feeds.h"
#include "src/ae/params/arb_values.h"
#include "src/ae/params/params_fetch.h"
#include "src/ae/params/params_indices.h"
#include "src/ae/render/flow_camera.h"
#include "src/ae/scene/comp_camera.h"
#include "src/ae/scene/layer_geom.h"
#include "src/ae/scene/lights_fetch.h"
#include "src/ae/scene/mesh_decimate.h"
#include "src/ae/scene/mesh_emit.h"
#include "src/ae/scene/model_sample.h"

namespace velmoran {

namespace {

using smoke::colliderLayerParam;
using smoke::emitterLayerParam;
constexpr int kMeshEmitterType = 4;
constexpr int kMeshColliderShape = 3;

// Uses the link's own status, so a symbolic link counts even when its target is gone; a failed
// query reads as not existing instead of throwing.
bool exists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// Brings a commit of this instance back, from the bytes read once; a damaged parameter file is
// refused with its reason and set aside, never taken for an empty commit.
void bringBack(PF_InData* in, PF_ParamDef* params[], const std::string& path, const std::vector<uint8_t>& bytes,
               const smoke::CommitOrigin& origin) {
  // Parameters go first; keyframes follow only once these were accepted, so a refused file does
  // not reach the keyframe step.
  const smoke::ButtonCommitOutcome o = smoke::applyCommittedBytes(in, params, bytes, origin);
  if (!o.applied) {
    const std::string kept = smoke::setAsideDamagedCommit(path);
    VELMORAN_LOG(warn) << "[RealtimeSim] refused a damaged realtime commit (" << o.refusal
                       << "); nothing was applied, the file is kept as " << kept << ".";
    return;
  }
  const int keyed = smoke::applyCommittedKeyframes(in, bytes, origin.ctx, origin.keys);
  // Removed after both steps, so a later press does not apply the same commit again.
  std::remove(path.c_str());
  VELMORAN_LOG(info) << "[RealtimeSim] committed " << o.count << " realtime params + keyed " << keyed
                     << " streams back to AE.";
}

// Applies the commit when it belongs to this instance's session; true when it did (or refused it).
bool applyOwnCommit(PF_InData* in, PF_ParamDef* params[], const std::string& path) {
  std::vector<uint8_t> bytes;
  const smoke::RealtimeSession& rt = smoke::realtimeSession();
  // Ownership is tested before the file is read, and the token is tested on the same bytes that
  // bringBack applies, so a file rewritten in between cannot slip in untested. Returning false
  // leaves the file where it is.
  if (!smoke::realtimeSessionOwnsThisEffect(in) || !smoke::readExchangeFile(path, bytes) ||
      !smoke::commitBytesBelongTo(bytes, rt.token, rt.legacyText))
    return false;
  bringBack(in, params, path, bytes,
            smoke::commitOrigin(smoke::viewerHistory(rt), rt.layerHeight, path, rt.givenKeys));
  return true;
}

// A commit of a viewer this instance launched earlier (replaced by a later launch) still comes
// back through this instance's button.
bool applyEarlierCommit(PF_InData* in, PF_ParamDef* params[]) {
  smoke::RealtimeOwner me;
  // Without an identity no earlier session can be matched, and the button goes on to launch a
  // viewer.
  if (!smoke::effectIdentity(in, me)) return false;
  for (const smoke::EarlierRealtimeSession& e : smoke::earlierRealtimeSessions()) {
    const std::string path = smoke::realtimeCommitPathFor(e.token);
    std::vector<uint8_t> bytes;
    // All four must hold: launched by this instance, file present, file readable, token matching.
    // Otherwise the loop tries the next session.
    if (!e.owner.sameInstance(me) || !exists(path) || !smoke::readExchangeFile(path, bytes) ||
        !smoke::commitBytesBelongTo(bytes, e.token, e.legacyText))
      continue;
    // The earlier session's own history, layer height and keys are passed, since the current
    // session's values describe another launch.
    bringBack(in, params, path, bytes, smoke::commitOrigin(e.history, e.layerHeight, path, e.givenKeys));
    // Forgotten even when bringBack refused the file, which also counts as this press's work. The
    // loop ends here, so it does not walk on over a list this call may have changed.
    smoke::forgetEarlierRealtimeSession(e.token);
    return true;
  }
  return false;
}

smoke::HostCamera hostCamera(PF_InData* in, const A_Time* now) {
  const unsigned w = static_cast<unsigned>(std::max(in->width, 1)), h = static_cast<unsigned>(std::max(in->height, 1));
  const CamData cam = smoke::acquireCamData(in, w, h, now);
  smoke::HostCamera c;
  // Elements 12 to 14 hold the translation of the camera's matrix, which is its world position.
  c.position[0] = cam.camToWorld[12];
  c.position[1] = cam.camToWorld[13];
  c.position[2] = cam.camToWorld[14];
  c.fovY = cam.fovY;
  c.valid = true;
  const smoke::FlowCamera fc = smoke::buildFlowCamera(cam, w, h, 1.0f, 20000.0f);
  std::copy(fc.view, fc.view + 16, c.view);
  std::copy(fc.projection, fc.projection + 16, c.projection);
  c.matricesValid = true;
  return c;
}

// The time base of the meshes' per-frame matrices: frames 0 to `frames`, `step` host units apart.
struct MatrixFrames {
  int frames = 0;
  int step = 0;
};

// The picked layer's world matrix at every frame, so that the viewer moves an animated layer
// mesh as the host does. Model-file footage and a failed query leave the record without.
void addLayerMatrices(PF_InData* in, int layerParam, const MatrixFrames& t, smoke::mesh_snapshot::MeshRecord& r) {
  std::vector<smoke::LayerMatrix> seq;
  const AEGP_PluginID plugin = Global::get().pluginId;
  // Returning before the insert leaves layerMatrices as it was; a step below 1 comes from a host
  // time step of 0.
  if (t.frames < 0 || t.step < 1 || !smoke::sampleLayerMatrixSeq(in, plugin, layerParam, t.step, t.frames, seq)) return;
  for (const smoke::LayerMatrix& m : seq) r.layerMatrices.insert(r.layerMatrices.end(), m.begin(), m.end());
}

// Adds at most one record, and none when the file gives no vertices or triangles; meshBlob detects
// that by the list's size.
void addModelRecord(std::vector<smoke::mesh_snapshot::MeshRecord>& out, const smoke::SmokeParams& p, int k,
                    const smoke::ModelLayerInfo& info) {
  smoke::mesh_snapshot::MeshRecord r;
  if (!smoke::sampleModelMesh(info.path, p.modelTime, r.mesh) || r.mesh.positions.empty() || r.mesh.indices.empty())
    return;
  // A grid of 1 or more from meshDecimateGridN wins over the emitter's own detail level.
  int grid = smoke::meshDecimateGridN();
  if (grid < 1) grid = smoke::meshDecimateGridNForLevel(p.emitters[k].meshDetail);
  // Decimation comes before the matrix, which is then worked out from the mesh that is really
  // sent.
  smoke::decimateMeshFrame(info.path, grid, r.mesh);
  smoke::emitterMeshL2W(p.emitters[k], info.path, smoke::isAERenderableFormat(info.path), info.layerToWorld.data(),
                        r.mesh, r.localToWorld);
  r.slot = k;
  // Logged before the move below, after which r's contents cannot be relied on; three floats make
  // a vertex, so 300 positions count as 100.
  VELMORAN_LOG(info) << "[RealtimeSim] transporting model-file mesh slot " << k << " (" << r.mesh.positions.size() / 3
                     << " verts) " << info.path;
  out.push_back(std::move(r));
}

std::vector<uint8_t> meshBlob(PF_InData* in, const smoke::SmokeParams& p, const MatrixFrames& t) {
  smoke::resetLayerGeomTessCache();
  std::vector<smoke::mesh_snapshot::MeshRecord> records;
  const AEGP_PluginID plugin = Global::get().pluginId;
  for (int k = 0; k < 4; ++k) {
    if (!p.emitters[k].enabled || p.emitters[k].type != kMeshEmitterType) continue;
    // addModelRecord may add nothing; comparing sizes keeps the matrices from landing on the
    // previous slot's record.
    const std::size_t before = records.size();
    smoke::ModelLayerInfo info;
    if (smoke::fetchModelLayer(in, plugin, emitterLayerParam(k), info)) {
      addModelRecord(records, p, k, info);
    } else {
      smoke::mesh_snapshot::MeshRecord r;
      std::uint64_t content = 0;
      if (!smoke::sampleLayerMesh(in, plugin, emitterLayerParam(k), smoke::layerSlabDepth(p, k), r.mesh, r.localToWorld,
                                  content) ||
          r.mesh.positions.empty() || r.mesh.indices.empty())
        continue;
      r.slot = k;
      VELMORAN_LOG(info) << "[RealtimeSim] transporting native-layer mesh slot " << k << " ("
                         << r.mesh.positions.size() / 3 << " verts, " << r.mesh.indices.size() / 3 << " tris)";
      records.push_back(std::move(r));
    }
    if (records.size() > before) addLayerMatrices(in, emitterLayerParam(k), t, records.back());
  }
  for (int k = 0; k < 4; ++k) {
    if (p.colliders[k].shape != kMeshColliderShape) continue;
    smoke::mesh_snapshot::MeshRecord r;
    r.slot = k;
    // Marks the record as a collider's, since emitters and colliders use the same slot numbers 0
    // to 3.
    r.kind = 1;
    smoke::ModelLayerInfo info;
    std::uint64_t content = 0;
    float layerToWorld[16];
    if (smoke::fetchModelLayer(in, plugin, colliderLayerParam(k), info)) {
      if (!smoke::sampleModelMesh(info.path, p.modelTime, r.mesh)) continue;
      smoke::buildColliderMeshL2W(p.colliders[k], info.path, smoke::isAERenderableFormat(info.path),
                                  info.layerToWorld.data(), r.mesh, r.localToWorld);
    } else if (!smoke::sampleLayerMesh(in, plugin, colliderLayerParam(k), 50.0f, r.mesh, layerToWorld, content)) {
      continue;
    } else {
      std::copy(layerToWorld, layerToWorld + 16, r.localToWorld);
    }
    if (r.mesh.positions.empty() || r.mesh.indices.empty()) continue;
    VELMORAN_LOG(info) << "[RealtimeSim] transporting collider mesh slot " << k << " (" << r.mesh.positions.size() / 3
                       << " verts)";
    // Must come before the move: r is no longer usable after push_back takes it.
    addLayerMatrices(in, colliderLayerParam(k), t, r);
    records.push_back(std::move(r));
  }
  // With no meshes the result is an empty vector, not a serialised list of zero records.
  return records.empty() ? std::vector<uint8_t>{} : smoke::mesh_snapshot::serialize(records);
}

// Gathers the shot at the current time and starts the viewer. The token made here ties the launch
// to the session record, and applyOwnCommit later tests a commit's bytes against the session's
// token.
void launchViewer(PF_InData* in) {
  const smoke::SmokeParams p = smoke::FetchAtTime(in, in->current_time, in->time_step);
  // Units per second over units per frame: 24000 / 1001 gives about 23.976. A step of 0 or less
  // falls back to 30.
  const double fps = in->time_step >= 1 ? static_cast<double>(in->time_scale) / in->time_step : 30.0;
  const A_Time now{in->current_time, in->time_scale};
  const smoke::HostCamera camera = hostCamera(in, &now);
  // Whole frames in total_time: 3000 units at a step of 100 give 30, and the matrices then cover
  // frames 0 to 30.
  const int frames = in->time_step >= 1 ? in->total_time / in->time_step : 0;
  // Layers are sampled at the layer's own step when it has one.
  const int layerStep = in->local_time_step > 0 ? in->local_time_step : std::abs(in->time_step);
  const std::vector<uint8_t> meshes = meshBlob(in, p, {frames, layerStep});
  const std::vector<smoke::GpuLight> lights = smoke::gatherFrameLights(in, p, &now);
  const std::vector<uint8_t> keys = smoke::gatherAEKeyframesVskf(in, p);
  const uint64_t token = smoke::makeSessionToken();
  bool legacyText = false;
  if (smoke::launchRealtimeSim(p, in->width, in->height, fps, camera, in->time_step, static_cast<int>(in->time_scale),
                               frames, meshes, lights, keys, token, &legacyText)) {
    // Recorded only after a successful launch, so a failed one does not replace the session
    // already on record.
    smoke::noteRealtimeSessionLaunched(in, token, p, legacyText);
    smoke::noteViewerGivenKeys(token, smoke::givenKeysOf(keys, frames, p));
  }
}

}  // namespace

void openRealtimeEditor(PF_InData* in, PF_ParamDef* params[]) {
  const std::string path = smoke::realtimeCommitPath();
  if (exists(path)) {
    // Applied or refused, an own commit ends the press; no viewer is started on top of it.
    if (applyOwnCommit(in, params, path)) return;
    // The armed session's commit belongs to the instance that launched it: it stays for that
    // instance's draw or button. Only a file no known session can claim is stale.
    if (!smoke::realtimeCommitTokenMatches(path)) {
      std::remove(path.c_str());
      VELMORAN_LOG(warn) << "[RealtimeSim] discarded a stale realtime commit file (not this effect's session) "
                            "before opening a new session.";
    }
  }
  // Reached also after a stale file was discarded or another instance's file was left in place.
  if (applyEarlierCommit(in, params)) return;
  launchViewer(in);
}

}  // namespace velmoran
