// Publishing one substep: emitter and collider lists built, the substep count and end time,
// the volume playback override and the emitters' rigid motion.
#include "src/ae/engine/substep.h"

#include <algorithm>
#include <cstdlib>

#include "solver/emitters/FlowEmitterPointParams.h"
#include "solver/runtime/EnvSwitch.h"
#include "solver/wgpu/flow_wgpu.h"
#include "src/ae/diagnostics/logger.h"
#include "src/ae/engine/commit.h"
#include "src/ae/engine/emitter_frames.h"
#include "src/ae/engine/session_records.h"

namespace smoke {
namespace {

// Must equal the length of SubstepLists::types, since beginSubstep copies this many entries into
// that array. A new record type needs both raised together.
constexpr uint32_t kTypeCount = 8;

// Appends to `l` and never resets it, so the counts must be zero on entry. Up to four emitter
// boxes plus up to four collider phantoms exactly fill the eight slots of `boxes`.
void buildLists(FlowSession& s, const FlowEngineParams& p, SubstepLists& l) {
  const uint32_t m = uint32_t(std::clamp(p.emitterCount, 1, 4));
  for (uint32_t k = 0; k < m; ++k) {
    l.boxes[l.boxCount++] = &s.boxes[k];
    l.spheres[l.sphereCount++] = &s.spheres[k];
  }
  // The phantoms go after the emitters so that box k stays emitter k, the index that the shape
  // modes and rigid-motion records use.
  l.boxCount = appendColliderPhantomBoxes(s, p, l.boxes, l.boxCount);

  // Shape modes follow the box list: the blocks' round shapes, then 0 for the phantoms.
  FlowUint shapes[8] = {};
  for (uint32_t k = 0; k < m; ++k) {
    const int shape = p.emitters[k].roundShape;
    shapes[k] = shape == 3 || shape == 4 ? FlowUint(shape) : 0u;
  }
  FlowContextWgpu_setEmitterBoxShapes(s.context, l.boxCount, shapes);
  // The motion spans a whole frame, so the time passed is that of all its substeps: 2 substeps of
  // 0.01 s give 0.02 s.
  setEmitterRigidMotion(s.context, p, m, p.substepDt * float(substepCount(p)));

  l.meshCount = collectMeshRecords(s, l.meshes);
  for (PointInstance& point : s.points)
    if (point.active) l.points[l.pointCount++] = &point.params;
  l.vdbCount = collectVdbRecords(s, l.vdbs);
}

}  // namespace

int substepCount(const FlowEngineParams& params) { return params.substeps > 1 ? params.substeps : 1; }

// Computed from the indices, not summed, so no rounding error builds up over a long run. With 2
// substeps, substep 1 of frame 3 ends at (1 + 6 + 1) = 8 dt and substep 0 of frame 4 at 9 dt.
double substepEndTime(const FlowEngineParams& params, int64_t frameIndex, int32_t substepIndex) {
  const double n = double(substepCount(params));
  return (double(substepIndex) + n * double(frameIndex) + 1.0) * double(params.substepDt);
}

bool perfSplitEnabled() {
  // Looked up once, on the first call; a later change of the switch has no effect in this process.
  static const bool on = velmoran::envSwitchOn("VELMORAN_PERF_SPLIT");
  return on;
}

void applyVdbPlaybackOverride(FlowGridSimulateLayerParams& layer) {
  FlowAdvectionCombustionParams& a = layer.advection;
  a.combustionEnabled = 0;
  for (FlowAdvectionChannelParams* c : {&a.fuel, &a.burn, &a.smoke}) c->damping = c->fade = 0.0f;
  a.buoyancyPerTemp = 0.0f;
  a.buoyancyPerSmoke = 0.0f;
  a.coolingRate = 0.0f;
  a.gravity = {0.0f, 0.0f, 0.0f};
  layer.vorticity.enabled = 0;
  layer.summaryAllocate.enableNeighborAllocation = 0;
}

// `list` needs room for four more entries. Colliders without a box leave no gap, so a phantom's
// place in the list need not match its collider slot.
uint32_t appendColliderPhantomBoxes(FlowSession& s, const FlowEngineParams& params, FlowEmitterBoxParams** list,
                                    uint32_t count) {
  for (int c = 0; c < 4; ++c) {
    const FlowEngineParams::Collider& in = params.colliders[c];
    if (in.shape == 0 || in.shape == 3) continue;
    // Allocates blocks around the collider and emits nothing.
    FlowEmitterBoxParams& b = s.colliderBoxes[c];
    const uint64_t luid = b.luid;
    // Copies every setting of emitter box 0, then overrides what would emit or move. The phantom
    // keeps its own luid, saved above, and any field not overridden below follows that emitter.
    b = s.boxes[0];
    b.luid = luid;
    b.enabled = 1;
    b.localToWorld = FlowFloat4x4_identity;
    b.localToWorldVelocity = FlowFloat4x4_identity;
    b.velocityIsWorldSpace = 0;
    b.position = {in.position[0], in.position[1], in.position[2]};
    // A quarter more on each side, in proportion to the collider: a half size of 20 becomes 25.
    b.halfSize = {1.25f * in.halfSize[0], 1.25f * in.halfSize[1], 1.25f * in.halfSize[2]};
    b.allocationScale = 1.0f;
    b.velocity = {0.0f, 0.0f, 0.0f};
    b.divergence = b.temperature = b.fuel = b.burn = b.smoke = 0.0f;
    // Zero values alone would not be neutral: with a nonzero rate the box would pull the grid's
    // channels towards zero.
    b.coupleRateVelocity = b.coupleRateDivergence = b.coupleRateTemperature = 0.0f;
    b.coupleRateFuel = b.coupleRateBurn = b.coupleRateSmoke = 0.0f;
    list[count++] = &b;
  }
  return count;
}

// Skipped emitters keep a zeroed record at their own index, and the records are set even when all
// are zero, so motion from an earlier substep cannot linger.
void setEmitterRigidMotion(FlowContext* context, const FlowEngineParams& params, uint32_t count, float frameTime) {
  FlowEmitterRigidMotion records[4] = {};
  count = std::min(count, 4u);
  // A zero, tiny or negative frame time yields no motion instead of a division blowing up.
  const float invFrameTime = frameTime <= 1e-8f ? 0.0f : 1.0f / frameTime;
  if (invFrameTime != 0.0f) {
    for (uint32_t k = 0; k < count; ++k) {
      const FlowEngineParams::Emitter& b = params.emitters[k];
      if (!b.active || b.isMesh != 0 || b.particlesActive || b.inheritMotion == 0.0f) continue;
      // Current and previous frames in the box's column form, translation in the fourth column.
      records[k].worldToLocal = boxFrame(rotationBasis(b.rotation), b.position);
      records[k].localToWorldOld = boxFrame(rotationBasis(b.prevRotation), b.prevPosition);
      // Turns a per-frame displacement into a velocity, weighted by the inherited share: 0.04 s
      // and a share of 0.5 give 25 × 0.5 = 12.5.
      records[k].scaleAndPad = {invFrameTime * b.inheritMotion, 0.0f, 0.0f, 0.0f};
    }
  }
  FlowContextWgpu_setEmitterRigidMotion(context, count, records);
}

// `out` must stay at the same address until endSubstep: its snapshot points at its own `types`,
// which point at its own lists, which in turn point into the session.
bool beginSubstep(FlowSession& s, const FlowEngineParams& params, bool forceClear, double absoluteSimTime,
                  MotionSpan motion, MappedSubstep& out) {
  FlowContextWgpu_beginFrame(s.context);
  s.frameCount += 1;
  commitLayerParams(s, params, forceClear, absoluteSimTime, motion);
  // Comes after the commit so that the override has the last word on the layer published below.
  if (anyVdbActive(s)) applyVdbPlaybackOverride(s.simulateLayer);

  SubstepLists& lists = out.lists;
  // Clears the counts left by an earlier use of `out`, because buildLists only appends.
  lists = SubstepLists{};
  buildLists(s, params, lists);
  lists.layer[0] = &s.simulateLayer;
  lists.offscreen[0] = &s.offscreenLayer;
  lists.render[0] = &s.renderLayer;
  const uint64_t version = uint64_t(s.frameCount) + 1;
  const FlowGridParamsTypeSnapshot types[kTypeCount] = {
      {version, &FlowGridSimulateLayerParams_FlowReflectDataType, lists.layer, 1},
      {version, &FlowGridEmitterBoxParams_FlowReflectDataType, reinterpret_cast<void**>(lists.boxes), lists.boxCount},
      {version, &FlowGridEmitterSphereParams_FlowReflectDataType, reinterpret_cast<void**>(lists.spheres),
       lists.sphereCount},
      {version, meshRecordType(), lists.meshes.data(), lists.meshCount},
      {version, &FlowGridOffscreenLayerParams_FlowReflectDataType, lists.offscreen, 1},
      {version, &FlowGridRenderLayerParams_FlowReflectDataType, lists.render, 1},
      {version, &FlowGridEmitterPointParams_FlowReflectDataType, reinterpret_cast<void**>(lists.points),
       lists.pointCount},
      {version, vdbRecordType(), lists.vdbs.data(), lists.vdbCount},
  };
  // `types` is a local that dies on return, while the store keeps pointers, so the entries move
  // into `lists` before the snapshot refers to them.
  std::copy(std::begin(types), std::end(types), lists.types);
  lists.snapshot = {version, lists.types, kTypeCount, absoluteSimTime, params.substepDt, 0u, nullptr, 0u};
  FlowGridParamsInterface* store = s.gridParamsInterface;
  store->commitParams(s.gridParams, &lists.snapshot);
  out.snapshot = store->getParamsSnapshot(s.gridParams, absoluteSimTime, 0u);
  out.desc = FlowGridParamsDesc{};
  return store->mapParamsDesc(s.gridParams, out.snapshot, &out.desc) != 0;
}

// Call only after beginSubstep returned true, and after the last pass that reads `mapped.desc`;
// the lists may be released from then on.
void endSubstep(FlowSession& s, MappedSubstep& mapped) {
  s.gridParamsInterface->unmapParamsDesc(s.gridParams, mapped.snapshot);
  mapped.snapshot = nullptr;
  mapped.desc = FlowGridParamsDesc{};
}

}  // namespace smoke
