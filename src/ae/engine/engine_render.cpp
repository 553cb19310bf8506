// Engine render: restore a pending snapshot or rebuild, catch up and step to the target frame,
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

namespace smoke {
namespace {

using velmoran::hex;
using velmoran::nowMs;

// With the phase split on, each phase end logs its milliseconds.
struct PhaseLog {
  bool on = perfSplitEnabled();
  double start = nowMs();
  double last = start;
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

bool sameLightDir(const FlowSession& s, const FlowEngineParams& p) {
  return s.offscreenLightDir[0] == p.sunDirection[0] && s.offscreenLightDir[1] == p.sunDirection[1] &&
         s.offscreenLightDir[2] == p.sunDirection[2];
}

}  // namespace

void FlowEngine::reportBlocks(FlowSession* s, const Params& params, uint32_t targetFrame, uint32_t activeBlocks) {
  s->activeBlocks = activeBlocks;
  lastActiveBlocks = activeBlocks;
  lastMaxBlocks = s->maxBlocks;
  if (s->maxBlocks != 0) {
    const double ratio = double(activeBlocks) / double(s->maxBlocks);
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
    const double perPoint = s->emittedPointCount != 0 ? double(activeBlocks) / double(s->emittedPointCount) : 0.0;
    VELMORAN_LOG(info) << "[PARTPERF] AEframe=" << targetFrame << " particles=" << s->particleCount
                       << " emittedPts=" << s->emittedPointCount << " blocks=" << activeBlocks << " blk/pt=" << perPoint
                       << " maxW=" << s->maxPointWidth << " vpp=" << s->voxelsPerPoint << " sz=["
                       << s->particleSizeRange[0] << "," << s->particleSizeRange[1] << "]"
                       << " cell=" << params.densityCellSize << " cpuStepMs=" << s->particleStepMs;
  }
  if (s->frameCount < 15 || s->frameCount % 30 == 0)
    VELMORAN_LOG(debug) << "FlowEngine AEframe=" << targetFrame << " simStep=" << s->frameCount
                        << " blocks=" << activeBlocks;
}

WGPUTexture FlowEngine::render(FlowSession* s, const Params& params, const float view[16], const float projection[16],
                               uint32_t width, uint32_t height, uint32_t targetFrame, uint64_t simHash,
                               const std::vector<GpuLight>& lights) {
  if (s == nullptr || s->grid == nullptr || s->gridParams == nullptr) return nullptr;
  const int64_t target = int64_t(targetFrame);
  VELMORAN_LOG(trace) << "render enter tgt=" << target << " simH=" << hex(simHash) << " sH=" << hex(s->simHash)
                      << " sFrame=" << s->simFrame << " pendingRestore=" << static_cast<const void*>(s->pendingRestore);
  const FlowSimSnapshotCPU* pending = s->pendingRestore;
  s->pendingRestore = nullptr;
  const int n = substepCount(params);
  PhaseLog phases;
  phases.mark("drain-destroys-nop");

  if (pending != nullptr) {
    restoreGridState(s, pending);
    s->simFrame = target;
    s->simHash = simHash;
    // The restored state is not the one the last shadow pass saw.
    s->offscreenValid = false;
    restoreParticleState(*s, target, simHash);
    restoreEmitterMotion(*s, target, simHash);
    VELMORAN_LOG(debug) << "render path=SNAPSHOT-RESTORE tgt=" << target
                        << " consumedSnap=" << static_cast<const void*>(pending);
    phases.mark("restore+flush");
  } else {
    const bool paramsChanged = s->simFrame >= 0 && simHash != s->simHash;
    const bool sameFrameReRender = target <= s->simFrame;
    const bool willRebuild = target < s->simFrame || (paramsChanged && target <= s->simFrame);
    VELMORAN_LOG(trace) << "render decision tgt=" << target << " sFrame=" << s->simFrame
                        << " paramsChanged=" << paramsChanged << " sameFrameReRender=" << sameFrameReRender
                        << " willRebuild=" << willRebuild;
    if (willRebuild) {
      if (simHash != s->simHash)
        VELMORAN_LOG(debug) << "FlowEngine: rebuilding on sim param change (tgt=" << target << " simFrame="
                            << s->simFrame << " was=" << s->simHash << " now=" << simHash << ")";
      rebuildGrid(s);
      if (s->grid == nullptr) return nullptr;
    }
    if (!fitGridToBudget(s, params)) return nullptr;
    if (params.stepSim && !warmUpIfCold(s, params)) return nullptr;
    const int64_t from = s->simFrame + 1;
    if (s->skipCatchUp && from < target) {
      s->simFrame = target - 1;
    } else {
      while (s->simFrame < target - 1) {
        for (int i = 0; i < n; ++i)
          if (!simulateStepInternal(s, params, false, false, int32_t(s->simFrame + 1), i)) {
            rebuildGrid(s);
            return nullptr;
          }
        s->simFrame += 1;
      }
    }
    if (from < target)
      VELMORAN_LOG(trace) << "render catchup from=" << from << " to=" << (target - 1) << " (tgt=" << target << ")";
    if (params.stepSim && s->simFrame + 1 == target && n >= 2) {
      for (int i = 0; i < n - 1; ++i)
        if (!simulateStepInternal(s, params, false, false, int32_t(target), i)) {
          rebuildGrid(s);
          return nullptr;
        }
    }
  }

  // Final substep: the same lists as every other substep.
  MappedSubstep mapped;
  if (!beginSubstep(*s, params, false, substepEndTime(params, target, n - 1), mapped)) {
    VELMORAN_LOG(err) << "FlowEngine::render: mapParamsDesc failed at frame " << s->frameCount;
    return nullptr;
  }
  const bool needSimStep = s->simFrame + 1 == target;
  VELMORAN_LOG(trace) << "render finalSim tgt=" << target << " sFrame=" << s->simFrame << " needSimStep=" << needSimStep
                      << " fromSnapshot=" << (pending != nullptr) << " stepSim=" << params.stepSim;
  if (pending == nullptr && params.stepSim && needSimStep) {
    const double start = nowMs();
    gridInterface->simulate(context, s->grid, &mapped.desc, 0u);
    s->gridStepped = true;
    s->simFrame = target;
    s->offscreenValid = false;
    if (perfSplitEnabled()) waitForDevice("gpu-simulate", start);
  }
  phases.mark("pre-offscreen");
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
  s->simHash = simHash;
  VELMORAN_LOG(trace) << "render exit tgt=" << target << " sFrameNew=" << s->simFrame << " sHashNew=" << hex(s->simHash);

  FlowGridRenderData renderData{};
  gridInterface->getRenderData(context, s->grid, &renderData);
  reportBlocks(s, params, targetFrame, uint32_t(renderData.sparseParams.locationCount));

  const FlowTextureDesc colorDesc{eFlowTextureType_2d, 7u, 7u, width, height, 1u, 1u, {}};
  FlowTextureTransient* sceneColor = contextInterface->getTextureTransient(context, &colorDesc);
  const FlowTextureDesc depthDesc{eFlowTextureType_2d, 3u, 28u, 1u, 1u, 1u, 1u, {}};
  FlowTextureTransient* sceneDepth = contextInterface->getTextureTransient(context, &depthDesc);

  WGPUTexture result = nullptr;
  if (params.useCustomRaymarch) {
    struct Unmap {
      FlowSession* s;
      MappedSubstep* m;
      ~Unmap() { endSubstep(*s, *m); }
    } unmap{s, &mapped};
    result = renderCustom(s, params, view, projection, width, height, targetFrame, lights, renderData, sceneColor);
    phases.mark("raymarch-submit");
    phases.total();
    return result;
  }
  FlowFloat4x4 viewM, projM;
  static_assert(sizeof(FlowFloat4x4) == 16 * sizeof(float));
  std::memcpy(&viewM, view, sizeof viewM);
  std::memcpy(&projM, projection, sizeof projM);
  FlowTextureTransient* colorOut = sceneColor;
  gridInterface->render(context, s->grid, &mapped.desc, &viewM, &projM, &projM, width, height, 1u, 1u, 1.0f,
                        sceneDepth, FlowFormat(7), sceneColor, &colorOut);
  endSubstep(*s, mapped);
  phases.mark("raymarch-record");
  // The read-back submits on the queue: the solver's passes go first.
  FlowContextWgpu_flush(context);
  phases.mark("wgpu-flush(flow)");
  phases.total();
  result = FlowContextWgpu_getTransientTexture(colorOut);
  if (result == nullptr) VELMORAN_LOG(err) << "FlowEngine::render: sceneColor transient resolved to null WGPUTexture";
  return result;
}

}  // namespace smoke
