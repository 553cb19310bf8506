// Engine render: restore the request's snapshot or rebuild, catch up and step to the target frame,
// the final substep, the offscreen pass unless its cached result still fits, block reporting and
// the ray march by the solver or by the custom pass.
#include <cstring>

#include "solver/wgpu/flow_wgpu.h"
#include "src/ae/diagnostics/logger.h"
#include "src/ae/diagnostics/perf.h"
#include "src/ae/engine/flow_engine.h"
#include "src/ae/engine/substep.h"
#include "src/helpers/hex.h"
#include "src/helpers/ms_clock.h"
#include "src/helpers/scope_guard.h"

namespace smoke {
namespace {

using velmoran::hex;
using velmoran::nowMs;

// The scene colour is half-float RGBA, sampled and written by the ray march; the extra usage bit
// means nothing to the device but keeps it a transient of its own, apart from the solver's
// textures of the same size and format.
constexpr FlowUint kSceneColorFormat = eFlowFormat_rgba16float;
constexpr FlowUint kSceneColorUsage = eFlowTextureUsage_texture | eFlowTextureUsage_rwTexture | 0x4u;
// The solver's ray march binds a scene depth; the effect draws no geometry of its own, so a
// single texel stands in.
constexpr FlowUint kSceneDepthFormat = eFlowFormat_r32float;
constexpr FlowUint kSceneDepthUsage = eFlowTextureUsage_texture | eFlowTextureUsage_rwTexture;

// The comparison is exact, so the smallest turn of the sun counts as a new direction and the
// offscreen pass runs again.
bool sameLightDir(const FlowSession& s, const FlowEngineParams& p) {
  return s.offscreenLightDir[0] == p.sunDirection[0] && s.offscreenLightDir[1] == p.sunDirection[1] &&
         s.offscreenLightDir[2] == p.sunDirection[2];
}

}  // namespace

// Publishes the frame's block count on the session and the engine, then logs it. `maxBlocks` of 0
// skips the budget check, which also keeps the ratio from dividing by zero.
void FlowEngine::reportBlocks(FlowSession* s, const Params& params, uint32_t targetFrame, uint32_t activeBlocks) {
  s->activeBlocks = activeBlocks;
  lastActiveBlocks = activeBlocks;
  lastMaxBlocks = s->maxBlocks;
  if (s->maxBlocks != 0) {
    const double ratio = double(activeBlocks) / double(s->maxBlocks);
    // The warning has hysteresis through `budgetWarned`. With a cap of 10000 blocks it is logged
    // once at 9800, stays quiet while the count hovers there, and is armed again only below 8500.
    if (!budgetWarned && ratio >= 0.98) {
      budgetWarned = true;
      VELMORAN_LOG(warn) << "[BLOCKS] Block budget exhausted: " << activeBlocks << " / " << s->maxBlocks
                         << " (VRAM Limit) at AEframe=" << targetFrame
                         << ". The sim has hit its block cap - smoke past "
                         << "this point is clipped flat at block boundaries. Raise VRAM "
                         << "Limit, or coarsen Motion Detail / Smoke Detail to fit the "
                         << "same plume in fewer blocks.";
    } else if (budgetWarned && ratio < 0.85) {
      budgetWarned = false;
    }
  }
  if (s->particleCount != 0 || s->emittedPointCount != 0) {
    // A frame with particles but no emitted points reports 0 blocks per point instead of dividing
    // by zero.
    const double perPoint = s->emittedPointCount != 0 ? double(activeBlocks) / double(s->emittedPointCount) : 0.0;
    VELMORAN_LOG(info) << "[PARTPERF] AEframe=" << targetFrame << " particles=" << s->particleCount
                       << " emittedPts=" << s->emittedPointCount << " blocks=" << activeBlocks << " blk/pt=" << perPoint
                       << " maxW=" << s->maxPointWidth << " vpp=" << s->voxelsPerPoint << " sz=["
                       << s->particleSizeRange[0] << "," << s->particleSizeRange[1] << "]"
                       << " cell=" << params.densityCellSize << " cpuStepMs=" << s->particleStepMs;
  }
  // Logs the first 15 steps one by one, then each 30th, so a long render does not flood the log.
  if (s->frameCount < 15 || s->frameCount % 30 == 0)
    VELMORAN_LOG(debug) << "FlowEngine AEframe=" << targetFrame << " simStep=" << s->frameCount
                        << " blocks=" << activeBlocks;
}

// With the phase split on, each phase end logs its milliseconds.
struct FlowEngine::PhaseLog {
  bool on = perfSplitEnabled();
  double start = nowMs();
  double last = start;
  // Each mark measures from the one before it, so a phase's time covers all that ran since the
  // last mark, and a mark left out adds its time to the next phase.
  void mark(const char* phase) {
    if (!on) return;
    const double now = nowMs();
    VELMORAN_LOG(debug) << "FlowEngine::render phase=" << phase << " " << (now - last) << "ms";
    last = now;
  }
  void total() {
    if (on) VELMORAN_LOG(debug) << "FlowEngine::render phase=TOTAL render() " << (nowMs() - start) << "ms";
  }
};

// Takes the place of `stepToTarget` when the request carries a snapshot; `finalSubstep` is then
// told so and does not simulate on top of the restored state.
void FlowEngine::restoreAt(FlowSession* s, const FlowSimSnapshotCPU* snapshot, int64_t target, uint64_t simHash) {
  adoptSnapshot(s, snapshot, target, simHash);
  VELMORAN_LOG(debug) << "render path=SNAPSHOT-RESTORE tgt=" << target
                      << " consumedSnap=" << static_cast<const void*>(snapshot);
}

// Brings the grid to just before the target's last substep, which is left to `finalSubstep`. With
// `simFrame` 10, target 13 and 3 substeps, it runs frames 11 and 12 whole, then substeps 0 and 1
// of frame 13. On false the caller renders nothing for this frame.
bool FlowEngine::stepToTarget(FlowSession* s, const Params& params, int64_t target, uint64_t simHash) {
  const int n = substepCount(params);
  // A negative `simFrame` means no frame has been stepped, so there is no earlier state that a
  // different hash could contradict.
  const bool paramsChanged = s->simFrame >= 0 && simHash != s->simHash;
  const bool sameFrameReRender = target <= s->simFrame;
  // The grid cannot step backwards, so an earlier target needs a rebuild, and so does the same
  // frame under a new hash. From frame 10, target 9 rebuilds, target 10 rebuilds only if the hash
  // changed, and target 11 steps on from the present grid even with a new hash.
  const bool willRebuild = target < s->simFrame || (paramsChanged && target <= s->simFrame);
  VELMORAN_LOG(trace) << "render decision tgt=" << target << " sFrame=" << s->simFrame
                      << " paramsChanged=" << paramsChanged << " sameFrameReRender=" << sameFrameReRender
                      << " willRebuild=" << willRebuild;
  if (willRebuild) {
    if (simHash != s->simHash)
      VELMORAN_LOG(debug) << "FlowEngine: rebuilding on sim param change (tgt=" << target << " simFrame="
                          << s->simFrame << " was=" << s->simHash << " now=" << simHash << ")";
    rebuildGrid(s);
    if (s->grid == nullptr) return false;
  }
  if (!fitGridToBudget(s, params)) return false;
  if (params.stepSim && !warmUpIfCold(s, params)) return false;
  const int64_t from = s->simFrame + 1;
  // Skipping moves only the counter: from frame 10 to target 20, `simFrame` becomes 19 and the
  // grid is stepped for frame 20 alone.
  if (s->skipCatchUp && from < target) {
    s->simFrame = target - 1;
  } else {
    // Frames caught up with the target's parameters: its emitters stand at the target's pose.
    while (s->simFrame < target - 1) {
      // `simFrame` advances only after all `n` substeps of a frame have succeeded, so it names the
      // last complete frame. These substeps get an empty motion span, unlike the target's own
      // below.
      for (int i = 0; i < n; ++i)
        if (!simulateStepInternal(s, params, false, false, int32_t(s->simFrame + 1), i, MotionSpan{})) {
          // A failure here may leave the frame half stepped while `simFrame` still names the one
          // before. Without the rebuild, a later render would repeat the earlier substeps on a
          // grid that already holds them.
          rebuildGrid(s);
          return false;
        }
      s->simFrame += 1;
    }
  }
  if (from < target)
    VELMORAN_LOG(trace) << "render catchup from=" << from << " to=" << (target - 1) << " (tgt=" << target << ")";
  // The frame test keeps a re-render of a frame already reached from being stepped twice.
  // `simFrame` is not advanced here: `finalSubstep` needs to find it one short of the target to
  // know that the last substep is due.
  if (params.stepSim && s->simFrame + 1 == target && n >= 2) {
    for (int i = 0; i < n - 1; ++i)
      if (!simulateStepInternal(s, params, false, false, int32_t(target), i, substepMotion(i, n))) {
        rebuildGrid(s);
        return false;
      }
  }
  return true;
}

// Maps the last substep's parameters even when no step is due, because the offscreen pass and the
// solver's ray march read them too. On success `mapped` stays open for `marchFrame`, which must
// end it; false comes only from a failed mapping.
bool FlowEngine::finalSubstep(FlowSession* s, const Params& params, int64_t target, uint64_t simHash, bool restored,
                              MappedSubstep& mapped, PhaseLog& phases) {
  // The same lists as every other substep.
  const int n = substepCount(params);
  if (!beginSubstep(*s, params, false, substepEndTime(params, target, n - 1), substepMotion(n - 1, n), mapped)) {
    VELMORAN_LOG(err) << "FlowEngine::render: mapParamsDesc failed at frame " << s->frameCount;
    return false;
  }
  const bool needSimStep = s->simFrame + 1 == target;
  VELMORAN_LOG(trace) << "render finalSim tgt=" << target << " sFrame=" << s->simFrame << " needSimStep=" << needSimStep
                      << " fromSnapshot=" << restored << " stepSim=" << params.stepSim;
  // A restored grid, a simulation that is not to step and a frame already reached all skip the
  // step and go on to the offscreen pass.
  if (!restored && params.stepSim && needSimStep) {
    const double start = nowMs();
    gridInterface->simulate(context, s->grid, &mapped.desc, 0u);
    s->gridStepped = true;
    s->simFrame = target;
    // The step has changed the grid, so the offscreen result made from its earlier state must not
    // be reused.
    s->offscreenValid = false;
    // The wait makes the logged time include the device's work; it is made only with the phase
    // split on, since it holds the CPU up.
    if (perfSplitEnabled()) waitForDevice("gpu-simulate", start);
  }
  phases.mark("pre-offscreen");
  // The cached result fits only if frame, hash and sun direction all match. The direction is
  // compared by itself, so a turned sun fails the match even where frame and hash are unchanged.
  if (s->offscreenValid && s->offscreenFrame == s->simFrame && s->offscreenHash == simHash && sameLightDir(*s, params)) {
    VELMORAN_LOG(trace) << "render: skip offscreen (cached shadow valid)";
  } else {
    const double start = nowMs();
    gridInterface->offscreen(context, s->grid, &mapped.desc);
    s->offscreenValid = true;
    s->offscreenFrame = s->simFrame;
    s->offscreenHash = simHash;
    for (int i = 0; i < 3; ++i) s->offscreenLightDir[i] = params.sunDirection[i];
    if (perfSplitEnabled()) waitForDevice("gpu-offscreen", start);
  }
  phases.mark("offscreen(queued)");
  // Stored even when nothing was stepped, so the next `stepToTarget` compares its request with the
  // parameters used last.
  s->simHash = simHash;
  VELMORAN_LOG(trace) << "render exit tgt=" << target << " sFrameNew=" << s->simFrame << " sHashNew=" << hex(s->simHash);
  return true;
}

// Ends the substep that `finalSubstep` opened, on both the custom and the solver's path, and gives
// back the colour texture or null.
WGPUTexture FlowEngine::marchFrame(const EngineFrameRequest& r, const Params& params, MappedSubstep& mapped,
                                   PhaseLog& phases) {
  FlowSession* s = r.request->session;
  const float* view = r.camera->view;
  const float* projection = r.camera->projection;
  const uint32_t width = r.renderWidth, height = r.renderHeight;
  FlowGridRenderData renderData{};
  gridInterface->getRenderData(context, s->grid, &renderData);
  reportBlocks(s, params, r.targetFrame, uint32_t(renderData.sparseParams.locationCount));

  const FlowTextureDesc colorDesc{eFlowTextureType_2d, kSceneColorUsage, kSceneColorFormat, width, height, 1u, 1u, {}};
  FlowTextureTransient* sceneColor = contextInterface->getTextureTransient(context, &colorDesc);
  const FlowTextureDesc depthDesc{eFlowTextureType_2d, kSceneDepthUsage, kSceneDepthFormat, 1u, 1u, 1u, 1u, {}};
  FlowTextureTransient* sceneDepth = contextInterface->getTextureTransient(context, &depthDesc);

  if (params.useCustomRaymarch) {
    // The guard runs after `renderCustom` has returned, so the mapping is ended on its null
    // returns as well.
    ScopeGuard unmap([&] { endSubstep(*s, mapped); });
    WGPUTexture result = renderCustom(r, params, renderData, sceneColor);
    phases.mark("raymarch-submit");
    phases.total();
    return result;
  }
  FlowFloat4x4 viewM, projM;
  // The request's matrices are 16 plain floats copied byte for byte with no transposition; the
  // assertion stops the build if the solver's type ever has another size.
  static_assert(sizeof(FlowFloat4x4) == 16 * sizeof(float));
  std::memcpy(&viewM, view, sizeof viewM);
  std::memcpy(&projM, projection, sizeof projM);
  // Passed by address, so the solver may hand back another transient than the one given. The
  // result below is therefore read from `colorOut`, not `sceneColor`.
  FlowTextureTransient* colorOut = sceneColor;
  gridInterface->render(context, s->grid, &mapped.desc, &viewM, &projM, &projM, width, height, 1u, 1u, 1.0f,
                        sceneDepth, FlowFormat(kSceneColorFormat), sceneColor, &colorOut);
  endSubstep(*s, mapped);
  phases.mark("raymarch-record");
  // The read-back submits on the queue: the solver's passes go first.
  FlowContextWgpu_flush(context);
  phases.mark("wgpu-flush(flow)");
  phases.total();
  WGPUTexture result = FlowContextWgpu_getTransientTexture(colorOut);
  if (result == nullptr) VELMORAN_LOG(err) << "FlowEngine::render: sceneColor transient resolved to null WGPUTexture";
  return result;
}

// The order is fixed: restore or step, then the final substep with its offscreen pass, then the
// march, each relying on the grid state left by the one before. Null means no frame was rendered.
WGPUTexture FlowEngine::render(const EngineFrameRequest& r, const Params& params) {
  FlowSession* s = r.request->session;
  if (s == nullptr || s->grid == nullptr || s->gridParams == nullptr) return nullptr;
  const int64_t target = int64_t(r.targetFrame);
  const uint64_t simHash = r.request->simHash;
  const FlowSimSnapshotCPU* restore = r.request->snapshot.restore;
  VELMORAN_LOG(trace) << "render enter tgt=" << target << " simH=" << hex(simHash) << " sH=" << hex(s->simHash)
                      << " sFrame=" << s->simFrame << " pendingRestore=" << static_cast<const void*>(restore);
  PhaseLog phases;
  phases.mark("drain-destroys-nop");
  // A restore bypasses the rebuild decision, the catch-up and the warm-up altogether.
  if (restore != nullptr) {
    restoreAt(s, restore, target, simHash);
    phases.mark("restore+flush");
  } else if (!stepToTarget(s, params, target, simHash)) {
    return nullptr;
  }
  MappedSubstep mapped;
  if (!finalSubstep(s, params, target, simHash, restore != nullptr, mapped, phases)) return nullptr;
  return marchFrame(r, params, mapped, phases);
}

}  // namespace smoke
