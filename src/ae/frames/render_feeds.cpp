// Feeding the session before a frame: model files and layer meshes as mesh emitters and
// colliders with their transforms, collider velocities from the previous frame, and notes
// on missing model files.
#include "src/ae/frames/render_feeds.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "src/ae/diagnostics/logger.h"
#include "src/ae/diagnostics/perf.h"
#include "src/ae/models/mesh_transforms.h"
#include "src/ae/params/params_fetch.h"
#include "src/ae/params/slot_labels.h"
#include "src/ae/scene/mesh_decimate.h"
#include "src/ae/scene/mesh_overlay.h"
#include "src/ae/scene/particle_preview.h"
#include "src/ae/scene/model_sample.h"

namespace smoke {
namespace {

// Turns one frame's parameter record and slot models into session state: mesh records 0..3 for
// emitters, 4..7 for colliders, the collider velocities and the hold-out depth. The two feed
// functions decide per slot whether to clear the record, use the layer mesh carried in the model
// data or sample a model file at the given time; the mesh then gets a local-to-world matrix and an
// emit parameter block, and fillMeshEmitter writes the record. The hold-out and overlay passes
// build file matrices with the same helpers. The session outlives a call, so a slot out of use has
// its record cleared, not skipped.
constexpr int kMeshShape = 3;

// The box of the frame's positions; +-1e30 when it has none.
void positionsBox(const alembic::MeshFrame& mesh, float lo[3], float hi[3]) {
  for (int a = 0; a < 3; ++a) lo[a] = 1e30f, hi[a] = -1e30f;
  // The i + 2 bound leaves out an incomplete last triple: 7 floats are read as two points.
  for (std::size_t i = 0; i + 2 < mesh.positions.size(); i += 3)
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], mesh.positions[i + a]);
      hi[a] = std::max(hi[a], mesh.positions[i + a]);
    }
}

// The box known for the path comes first; this frame's own positions are only the fallback, and
// that box can change as the mesh deforms.
void modelBox(const std::string& path, const alembic::MeshFrame& mesh, float lo[3], float hi[3]) {
  if (!modelRecenterBBox(path, lo, hi)) positionsBox(mesh, lo, hi);
}

// Two ways of placing that read different slot fields: with a layer matrix the units, up axis,
// flips and scale count and the slot's position and rotation are ignored; without one it is the
// reverse, and the model's box is needed too.
void emitterModelFileMatrix(const SmokeParams::EmitterSlot& s, const float* layerMatrix, bool hasLayerMatrix,
                            const std::string& path, const alembic::MeshFrame& mesh, float out[16]) {
  if (hasLayerMatrix) {
    buildMeshLocalToWorldFromAE(layerMatrix, s.meshSourceUnits, s.meshUpAxis, s.meshFlipZ != 0, s.meshFlipY != 0,
                                s.meshScale, out);
    return;
  }
  float lo[3], hi[3];
  modelBox(path, mesh, lo, hi);
  buildMeshLocalToWorld(lo, hi, s.position, s.meshRotation, s.meshPixelsPerUnit, out);
}

// Row-vector point transform.
void placePoint(const float m[16], const float* p, float* w) {
  // The translation sits in m[12..14] and the fourth column is ignored. With identity rows and a
  // translation of (10, 0, 0), point (1, 2, 3) lands on (11, 2, 3).
  for (int c = 0; c < 3; ++c) w[c] = p[0] * m[c] + p[1] * m[4 + c] + p[2] * m[8 + c] + m[12 + c];
}

// Transforms each vertex to get the world box, even when the line turns out to be a repeat,
// because logNativeEmitOnce compares the finished text.
std::string nativeEmitLine(int k, const MeshEmitParams& e, const alembic::MeshFrame& mesh, const float m[16],
                           float fuel, float rate) {
  float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
  for (std::size_t i = 0; i + 2 < mesh.positions.size(); i += 3) {
    float w[3];
    placePoint(m, &mesh.positions[i], w);
    for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], w[a]), hi[a] = std::max(hi[a], w[a]);
  }
  std::ostringstream s;
  s << "[NATIVE-EMIT] slot " << k << " emit=" << int(e.emit) << " collide=" << int(e.collide) << " smoke=" << e.smoke
    << " temp=" << e.temperature << " coupleSmoke=" << e.coupleRateSmoke << " verts=" << mesh.vertexCount
    << " tris=" << mesh.triangleCount << " band=[" << fuel << "," << rate << "]" << " worldBBox=(" << lo[0] << ","
    << lo[1] << "," << lo[2] << "," << hi[0] << "," << hi[1] << "," << hi[2] << ")";
  return s.str();
}

// A layer mesh's line is logged only when it differs from the slot's last one.
void logNativeEmitOnce(int k, const std::string& line) {
  // Shared by the whole process and keyed by slot number alone, so two sessions feeding the same
  // slot also share its last line. The lock covers compare, store and log together.
  static std::mutex mutex;
  static std::map<int, std::string> last;
  std::lock_guard<std::mutex> lock(mutex);
  // A slot seen for the first time gets an empty string here, which differs from a real line, so
  // its first line is logged.
  std::string& seen = last[k];
  if (seen == line) return;
  seen = line;
  VELMORAN_LOG(info) << line;
}

float largestLength(const std::vector<float>& v) {
  float m = 0.0f;
  for (std::size_t i = 0; i + 2 < v.size(); i += 3) m = std::max(m, std::sqrt(v[i] * v[i] + v[i + 1] * v[i + 1] + v[i + 2] * v[i + 2]));
  return m;
}

float largestLength(const std::vector<FlowFloat3>& v) {
  float m = 0.0f;
  for (const FlowFloat3& x : v) m = std::max(m, std::sqrt(x.x * x.x + x.y * x.y + x.z * x.z));
  return m;
}

// For a model file that is not there: where it was looked for (a relative name is opened from
// the working folder, which is worth saying); a folder in its place is named as one.
std::string missingFileNote(const std::string& path) {
  // The error_code overloads keep a file system error from throwing while a warning is being put
  // together.
  std::error_code ec;
  // Tested before exists(), which is true for a folder as well and would end the function without
  // a note.
  if (!path.empty() && std::filesystem::is_directory(path, ec)) return " (a folder, not a model file)";
  if (path.empty() || std::filesystem::exists(path, ec)) return {};
  const std::filesystem::path where = std::filesystem::absolute(path, ec).parent_path();
  return " (no such file; looked for in " + (ec ? std::string("the working folder") : where.string()) + ")";
}

// The file is sampled by `time` alone; `f` only words the warning and picks the previous matrix.
// Sampling comes first because decimation, matrix and fill all work on the sampled mesh.
void feedModelFileEmitter(FlowSession& session, const SmokeParams& p, int k, const PreRenderData::EmitterModel& m,
                          double time, int32_t f, float dt) {
  const SmokeParams::EmitterSlot& s = p.emitters[k];
  alembic::MeshFrame mesh;
  bool sampled;
  {
    perf::Scope t("mesh-sample");
    sampled = sampleModelMesh(m.path, time, mesh);
  }
  if (!sampled) {
    // A user counts in frames; the model's own time (offset included) stays in the log's debug lines.
    VELMORAN_LOG(warn) << "[MESH] " << emitterLabel(k) << " could not read its model file " << m.path << " at frame "
                       << f << missingFileNote(m.path);
    VELMORAN_LOG(debug) << "[MESH] " << emitterLabel(k) << " model time of the failed read: " << time << " s";
    // Without this the record would still hold the mesh of an earlier frame after a failed read.
    clearMeshEmitter(session.meshes[k]);
    return;
  }
  {
    perf::Scope t("mesh-decimate");
    // A grid of 1 or more from meshDecimateGridN overrides the slot's own detail level.
    int grid = meshDecimateGridN();
    if (grid < 1) grid = meshDecimateGridNForLevel(s.meshDetail);
    decimateMeshFrame(m.path, grid, mesh);
  }
  float M[16];
  // Built after decimation, so if the path has no box of its own, the fallback box is that of the
  // decimated mesh.
  emitterModelFileMatrix(s, m.layerToWorld.data(), m.hasLayerMatrix, m.path, mesh, M);
  MeshEmitParams e;
  // One slot switch sets both flags: a mesh that does not emit does not collide through this
  // record either.
  e.emit = e.collide = s.meshEmitSmoke != 0;
  e.smoke = s.smoke;
  e.temperature = s.temperature;
  std::copy(s.velocity, s.velocity + 3, e.velocity);
  e.coupleRateSmoke = s.smokeStrength;
  e.coupleRateTemperature = s.temperatureStrength;
  e.coupleRateVelocity = s.velocityStrength;
  e.slotIndex = k;
  e.explicitFuel = p.simulationMode == 1;
  e.fuel = p.fuelAmount;
  e.coupleRateFuel = p.fuelInjectionSpeed;
  e.meshVelocityScale = s.meshInheritMotion;
  e.normalVelocity = s.meshOutwardPush;
  // Adding 0.5 before the cast rounds a positive setting to the nearest whole number: 2.6 gives 3,
  // 2.4 gives 2.
  e.numSubSteps = int32_t(s.meshMotionSubsteps + 0.5f);
  e.collisionPush = s.meshPushStrength;
  // The thickness becomes a negative lower bound in scaled units: thickness 2 at a unit scale of
  // 1.5 gives -3.
  e.minDistance = -s.meshSurfaceThickness * unitLengthScale(p);
  e.maxDistance = 0.5f;
  // `e` keeps only a pointer to this array, so it is declared outside the branch to stay alive
  // until fillMeshEmitter has run.
  float prev[16];
  if (m.hasLayerMatrix && s.meshInheritMotion != 0.0f) {
    // Uses the same units, axis, flips and scale as M, so that the two matrices differ only by the
    // layer's movement.
    buildMeshLocalToWorldFromAE(previousMatrixOf(m, f), s.meshSourceUnits, s.meshUpAxis, s.meshFlipZ != 0,
                                s.meshFlipY != 0, s.meshScale, prev);
    e.prevLayerToWorld = prev;
    // Dividing by dt turns movement per frame into movement per second: an inherit value of 0.5 at
    // dt 0.04 gives 12.5. A dt near zero gives 0 instead of a huge factor.
    e.motionVelocityScale = dt > 1e-6f ? s.meshInheritMotion / dt : 0.0f;
  }
  {
    perf::Scope t("mesh-fill");
    fillMeshEmitter(session.meshes[k], mesh, M, e);
  }
  VELMORAN_LOG(debug) << "[MESH] slot " << k << " emit=" << int(e.emit) << " collide=" << int(e.collide)
                      << " verts=" << mesh.vertexCount << " maxVel=" << largestLength(mesh.velocities) << "u/s(raw)"
                      << " injectedMax=" << largestLength(session.meshes[k].emissionVelocities) << "px/s"
                      << " velInherit=" << s.meshInheritMotion << " thick=" << s.meshSurfaceThickness
                      << "  inherit=" << m.hasLayerMatrix << " upAxis=" << s.meshUpAxis
                      << " units=" << s.meshSourceUnits << " flipY=" << s.meshFlipY << " flipZ=" << s.meshFlipZ
                      << " l2wRow0=(" << M[0] << "," << M[1] << "," << M[2] << ")" << " l2wRow1=(" << M[4] << ","
                      << M[5] << "," << M[6] << ")" << " l2wRow2=(" << M[8] << "," << M[9] << "," << M[10] << ")";
}

std::vector<std::int32_t> signedIndices(const std::vector<std::uint32_t>& indices) {
  return std::vector<std::int32_t>(indices.begin(), indices.end());
}

}  // namespace

float meshMotionDt(int32_t timeStep, uint32_t timeScale) {
  // A step of 1001 at scale 30000 gives about 0.0334 s. The result is above zero for any input,
  // though callers still guard their divisions against very small values.
  return timeStep >= 1 && timeScale >= 1 ? float(timeStep) / float(timeScale) : 1.0f / 30.0f;
}

// The pointer leads into `m` itself, so it holds only as long as the model and its sequence are
// left unchanged.
const float* currentMatrixOf(const PreRenderData::EmitterModel& m, int32_t f) {
  const auto n = int32_t(m.matrixSeq.size());
  if (n == 0) return m.layerToWorld.data();
  // Frames outside the sequence use its nearest end: with 5 entries, frame 9 reads entry 4 and
  // frame -1 reads entry 0.
  return m.matrixSeq[std::size_t(std::min(std::max(f, 0), n - 1))].data();
}

const float* previousMatrixOf(const PreRenderData::EmitterModel& m, int32_t f) {
  const auto n = int32_t(m.matrixSeq.size());
  if (n == 0) return m.layerToWorld.data();
  // Clamps to 1..n before stepping back by one. With 5 entries, frame 3 reads entry 2 and frame 0
  // reads entry 0; frame 9 reads entry 4, the same as currentMatrixOf, so past the end there is no
  // motion.
  return m.matrixSeq[std::size_t(std::min(std::max(f, 1), n) - 1)].data();
}

void emitterMeshL2W(const SmokeParams::EmitterSlot& slot, const std::string& path, bool hasLayerMatrix,
                    const float layerToWorld[16], const alembic::MeshFrame& mesh, float out[16]) {
  emitterModelFileMatrix(slot, layerToWorld, hasLayerMatrix, path, mesh, out);
}

void buildColliderMeshL2W(const SmokeParams::ColliderSlot& slot, const std::string& path, bool hasLayerMatrix,
                          const float layerToWorld[16], const alembic::MeshFrame& mesh, float out[16]) {
  // Colliders pass fixed constants where an emitter passes its slot's units, axis, flips and
  // scale. The slot's position matters only when there is no layer matrix.
  if (hasLayerMatrix) {
    buildMeshLocalToWorldFromAE(layerToWorld, 0, 0, false, false, 1.0f, out);
    return;
  }
  float lo[3], hi[3];
  modelBox(path, mesh, lo, hi);
  const float noRotation[3] = {0.0f, 0.0f, 0.0f};
  buildMeshLocalToWorld(lo, hi, slot.position, noRotation, 2000.0f, out);
}

void feedNativeLayerEmitter(FlowSession& session, const SmokeParams::EmitterSlot& slot, int k,
                            const alembic::MeshFrame& mesh, const float current[16], const float* previous,
                            bool explicitFuel, float dt, float fuel, float rate, float unitScale) {
  if (mesh.vertexCount == 0 || mesh.triangleCount == 0) {
    clearMeshEmitter(session.meshes[k]);
    return;
  }
  MeshEmitParams e = buildNativeLayerEmitParams(slot, current, k, explicitFuel, fuel, rate, unitScale);
  // `previous` may be null, which means no motion. Otherwise only its pointer is stored, so the
  // matrix has to live until the fill below is done.
  if (previous != nullptr && dt > 1e-6f && slot.meshInheritMotion != 0.0f) {
    e.prevLayerToWorld = previous;
    e.motionVelocityScale = slot.meshInheritMotion / dt;
  }
  logNativeEmitOnce(k, nativeEmitLine(k, e, mesh, current, fuel, rate));
  fillMeshEmitter(session.meshes[k], mesh, current, e);
}

void feedColliderMeshBake(FlowSession& session, const SmokeParams::ColliderSlot& slot, int k,
                          const std::string& path, bool hasLayerMatrix, const float layerToWorld[16], double time,
                          float unitScale) {
  // Collider records follow the four emitter records: collider 2 is record 6.
  MeshInstance& record = session.meshes[4 + k];
  alembic::MeshFrame mesh;
  if (!sampleModelMesh(path, time, mesh)) {
    clearMeshEmitter(record);
    return;
  }
  int grid = meshDecimateGridN();
  // No detail setting is read from the collider slot, so level 3 stands in for it.
  if (grid < 1) grid = meshDecimateGridNForLevel(3);
  decimateMeshFrame(path, grid, mesh);
  float M[16];
  buildColliderMeshL2W(slot, path, hasLayerMatrix, layerToWorld, mesh, M);
  MeshEmitParams e = buildNativeLayerColliderEmitParams(slot, M, unitScale);
  // Replaces the bound set by the parameter builder and scales with the cells: a unit scale of 2
  // gives -5.
  e.minDistance = -2.5f * unitScale;
  // A collider read from a file gets no velocity from its matrix; layer mesh colliders, fed in
  // feedMeshColliders, do.
  e.prevLayerToWorld = nullptr;
  e.motionVelocityScale = 0.0f;
  fillMeshEmitter(record, mesh, M, e);
}

void feedMeshEmitters(FlowSession& session, const SmokeParams& p, double time, int32_t f, const SlotModels* models,
                      float dt) {
  for (int k = 0; k < 4; ++k) {
    const SmokeParams::EmitterSlot& s = p.emitters[k];
    const PreRenderData::EmitterModel* m = models != nullptr ? &(*models)[k] : nullptr;
    // The null test has to come before m->present: a null `models` leaves `m` null for each slot,
    // and all four records are cleared.
    if (s.enabled == 0 || s.type != kEmitterLayerOrMesh || m == nullptr || !m->present) {
      clearMeshEmitter(session.meshes[k]);
    } else if (m->isLayerMesh) {
      feedNativeLayerEmitter(session, s, k, m->mesh, currentMatrixOf(*m, f), previousMatrixOf(*m, f),
                             p.simulationMode == 1, dt, p.fuelAmount, p.fuelInjectionSpeed, unitLengthScale(p));
    } else {
      feedModelFileEmitter(session, p, k, *m, time, f, dt);
    }
  }
}

void feedMeshColliders(FlowSession& session, const SmokeParams& p, double time, int32_t f, const SlotModels* models,
                       float dt) {
  for (int k = 0; k < 4; ++k) {
    const SmokeParams::ColliderSlot& c = p.colliders[k];
    const PreRenderData::EmitterModel* m = models != nullptr ? &(*models)[k] : nullptr;
    MeshInstance& record = session.meshes[4 + k];
    if (c.shape != kMeshShape || m == nullptr || !m->present) {
      clearMeshEmitter(record);
    } else if (m->isLayerMesh) {
      if (m->mesh.vertexCount == 0 || m->mesh.triangleCount == 0) {
        clearMeshEmitter(record);
        continue;
      }
      const float* M = currentMatrixOf(*m, f);
      MeshEmitParams e = buildNativeLayerColliderEmitParams(c, M, unitLengthScale(p));
      // Unlike an emitter, a collider has no inherit setting here, so the full movement counts: dt
      // 0.04 gives a scale of 25.
      if (dt > 1e-6f) {
        e.prevLayerToWorld = previousMatrixOf(*m, f);
        e.motionVelocityScale = 1.0f / dt;
      }
      fillMeshEmitter(record, m->mesh, M, e);
    } else {
      feedColliderMeshBake(session, c, k, m->path, m->hasLayerMatrix, m->layerToWorld.data(), time,
                           unitLengthScale(p));
    }
  }
}

void updateColliderVelocities(FlowSession& session, int32_t f, const SmokeParams& p, const SmokeParams* previous,
                              float dt, PF_InData* in_data, int32_t frameStep) {
  // The first frame has no earlier position to compare with, so velocities left from a previous
  // run are reset.
  if (f <= 0) {
    for (FlowFloat3& v : session.colliderVelocities) v = {0.0f, 0.0f, 0.0f};
    return;
  }
  // Declared at function level because `previous` may point to it until the loop below has
  // finished.
  SmokeParams fetched;
  if (previous == nullptr) {
    // The host counts in time units, not frames: frame 10 with a frame step of 100 reads the
    // record at 900.
    fetched = FetchAtTime(in_data, (f - 1) * frameStep, frameStep);
    previous = &fetched;
  }
  // A dt near zero gives zero velocities. Otherwise a move of 3 units at dt 0.04 becomes 75 units
  // per second.
  const float s = dt > 1e-6f ? 1.0f / dt : 0.0f;
  for (int k = 0; k < 4; ++k) {
    const float* a = p.colliders[k].position;
    const float* b = previous->colliders[k].position;
    session.colliderVelocities[k] = p.colliders[k].shape != 0
                                        ? FlowFloat3{s * (a[0] - b[0]), s * (a[1] - b[1]), s * (a[2] - b[2])}
                                        : FlowFloat3{0.0f, 0.0f, 0.0f};
  }
}

void setupMeshHoldoutFrame(FlowSession& session, const SmokeParams& p, const SlotModels& emitters,
                           const SlotModels& colliders, const CamData& camera, unsigned compWidth,
                           unsigned compHeight, int outWidth, int outHeight, double time) {
  // Dropped before anything else, so that the early return without a mesh cannot leave an earlier
  // frame's depth marked as valid.
  session.holdoutValid = false;
  std::vector<float> result, scratch;
  bool any = false;
  const auto rasterise = [&](const alembic::MeshFrame& mesh, const float M[16]) {
    // The first mesh is drawn straight into `result`; later ones go to `scratch` and are merged by
    // keeping the smaller depth, so 5.0 and 3.0 at one pixel leave 3.0.
    std::vector<float>& target = any ? scratch : result;
    rasterizeMeshHoldoutDepth(camera, compWidth, compHeight, outWidth, outHeight, mesh.positions,
                              signedIndices(mesh.indices), M, target);
    if (any) {
      const std::size_t n = std::min(result.size(), scratch.size());
      for (std::size_t i = 0; i < n; ++i) result[i] = std::min(result[i], scratch[i]);
    }
    any = true;
  };
  // Only model files are sampled here; a layer mesh has no file and so yields nothing.
  const auto sampleFile = [&](const PreRenderData::EmitterModel& m, alembic::MeshFrame& mesh) {
    // The cheap tests run first, so a file is sampled only for a slot that names one. A failed
    // read or an empty mesh simply leaves that slot out of the depth.
    return !m.isLayerMesh && !m.path.empty() && sampleModelMesh(m.path, time, mesh) && !mesh.positions.empty() &&
           !mesh.indices.empty();
  };
  for (int k = 0; k < 4; ++k) {
    const SmokeParams::EmitterSlot& s = p.emitters[k];
    alembic::MeshFrame mesh;
    if (s.enabled == 0 || s.type != kEmitterLayerOrMesh || s.meshHoldout == 0 || !emitters[k].present) continue;
    if (!sampleFile(emitters[k], mesh)) continue;
    float M[16];
    emitterMeshL2W(s, emitters[k].path, emitters[k].hasLayerMatrix, emitters[k].layerToWorld.data(), mesh, M);
    rasterise(mesh, M);
  }
  for (int k = 0; k < 4; ++k) {
    const SmokeParams::ColliderSlot& c = p.colliders[k];
    alembic::MeshFrame mesh;
    if (c.shape != kMeshShape || c.holdout == 0 || !colliders[k].present) continue;
    if (!sampleFile(colliders[k], mesh)) continue;
    float M[16];
    buildColliderMeshL2W(c, colliders[k].path, colliders[k].hasLayerMatrix, colliders[k].layerToWorld.data(), mesh,
                         M);
    rasterise(mesh, M);
  }
  if (!any) return;
  session.holdoutDepth = std::move(result);
  // Negative sizes become 0 before the cast, which would otherwise turn -1 into 4294967295.
  session.holdoutWidth = uint32_t(std::max(outWidth, 0));
  session.holdoutHeight = uint32_t(std::max(outHeight, 0));
  session.holdoutValid = true;
}

void drawRenderOverlays(PF_EffectWorld* out, PF_PixelFormat format, const CamData& cam, unsigned w, unsigned h,
                        const SmokeParams& p, const FlowSession& session, const PreRenderData* pre) {
  if (p.particlePreview == 3)
    for (const particle::ParticleSim& sim : session.particles)
      if (!sim.cloud.positions.empty()) drawParticlePreview(out, format, cam, w, h, sim.cloud, 0.08f, 3.0f);
  // The particle preview above needs only the session, so it is drawn even without pre-render
  // data; the mesh displays need the models.
  if (pre == nullptr) return;
  perf::Scope timing("mesh-preview");
  const auto draw = [&](const PreRenderData::EmitterModel& m, int mode, const float colour[3], auto&& fileMatrix) {
    alembic::MeshFrame sampled;
    const alembic::MeshFrame* mesh = &m.mesh;
    float M[16];
    if (m.isLayerMesh) {
      std::copy(m.layerToWorld.begin(), m.layerToWorld.end(), M);
    } else {
      if (!sampleModelMesh(m.path, p.modelTime, sampled)) return;
      mesh = &sampled;
      // Called only after sampling, because the matrix may depend on the sampled mesh's box.
      fileMatrix(*mesh, M);
    }
    if (mesh->positions.empty() || mesh->indices.empty()) return;
    drawMeshOverlay(out, format, cam, w, h, mesh->positions, signedIndices(mesh->indices), M, colour[0], colour[1],
                    colour[2], mode);
  };
  for (int k = 0; k < 4; ++k) {
    const SmokeParams::EmitterSlot& s = p.emitters[k];
    const PreRenderData::EmitterModel& m = pre->emitterModels[k];
    if (s.enabled == 0 || s.type != kEmitterLayerOrMesh || s.modelDisplay == 0 || !m.present) continue;
    static constexpr float kWire[3] = {0.15f, 0.95f, 0.25f}, kShaded[3] = {0.8f, 0.82f, 0.88f};
    draw(m, s.modelDisplay, s.modelDisplay == 1 ? kWire : kShaded, [&](const alembic::MeshFrame& mesh, float* M) {
      emitterMeshL2W(s, m.path, m.hasLayerMatrix, m.layerToWorld.data(), mesh, M);
    });
  }
  for (int k = 0; k < 4; ++k) {
    const SmokeParams::ColliderSlot& c = p.colliders[k];
    const PreRenderData::EmitterModel& m = pre->colliderModels[k];
    if (c.shape != kMeshShape || c.modelDisplay == 0 || !m.present) continue;
    static constexpr float kWire[3] = {0.25f, 0.55f, 1.0f}, kShaded[3] = {0.55f, 0.7f, 1.0f};
    draw(m, c.modelDisplay, c.modelDisplay == 1 ? kWire : kShaded, [&](const alembic::MeshFrame& mesh, float* M) {
      buildColliderMeshL2W(c, m.path, m.hasLayerMatrix, m.layerToWorld.data(), mesh, M);
    });
  }
}

namespace resolve {
bool pureVdbPlayback(const SmokeParams& p) {
  // Tells a record with no enabled emitter from one whose enabled emitters all play files; the
  // former is not playback.
  bool any = false;
  for (const SmokeParams::EmitterSlot& s : p.emitters) {
    if (s.enabled == 0) continue;
    any = true;
    if (s.type != kEmitterVdb || s.vdbPath[0] == '\0') return false;
  }
  return any;
}

int32_t lastPurePlaybackFrame(int32_t frame, const std::function<SmokeParams(int32_t)>& paramsAt) {
  // Stops at the first frame that fails: if 0..3 and 5 are pure but 4 is not, the result is 3. A
  // negative `frame` gives -1 without reading any record.
  int32_t last = -1;
  while (last < frame && pureVdbPlayback(paramsAt(last + 1))) ++last;
  return last;
}
}  // namespace resolve

}  // namespace smoke
