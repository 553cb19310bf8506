// Simulation stepping: one frame of substeps, the pre-roll of a cold session and the grid rebuild
// that makes a session cold again.
#include <algorithm>
#include <string>

#include "platform/webgpu/webgpu_ext.h"
#include "solver/ops/FlowOp.h"
#include "solver/wgpu/flow_wgpu.h"
#include "src/ae/diagnostics/logger.h"
#include "src/ae/diagnostics/perf.h"
#include "src/ae/engine/flow_engine.h"
#include "src/ae/engine/substep.h"
#include "src/helpers/ms_clock.h"

namespace smoke {
namespace {

using velmoran::nowMs;

bool canStep(const FlowSession* s) { return s != nullptr && s->grid != nullptr && s->gridParams != nullptr; }

}  // namespace

void FlowEngine::waitForDevice(const char* bucket, double startMs) {
  if (device == nullptr) return;
  FlowContextWgpu_flush(context);
  wgpuExtDevicePoll(device, 1u);
  perf::frame().add(bucket, nowMs() - startMs);
}

bool FlowEngine::simulateStepInternal(FlowSession* s, const Params& params, bool forceClear, bool runOffscreen,
                                      int32_t frameIndex, int32_t substepIndex, MotionSpan motion) {
  const double absoluteSimTime = substepEndTime(params, frameIndex, substepIndex);
  MappedSubstep mapped;
  if (!beginSubstep(*s, params, forceClear, absoluteSimTime, motion, mapped)) {
    VELMORAN_LOG(err) << "FlowEngine::simulateStep: mapParamsDesc failed at frame " << s->frameCount;
    return false;
  }
  const double start = nowMs();
  gridInterface->simulate(context, s->grid, &mapped.desc, forceClear ? 1u : 0u);
  s->gridStepped = true;
  s->offscreenValid = false;
  if (perfSplitEnabled()) waitForDevice("gpu-simstep-solve", start);
  if (runOffscreen) {
    gridInterface->offscreen(context, s->grid, &mapped.desc);
    // The key names the state the pass was made from: the frame this step produces.
    s->offscreenValid = true;
    s->offscreenFrame = int64_t(frameIndex);
    s->offscreenHash = s->simHash;
    for (int i = 0; i < 3; ++i) s->offscreenLightDir[i] = params.sunDirection[i];
  }
  endSubstep(*s, mapped);
  return true;
}

bool FlowEngine::warmUpIfCold(FlowSession* s, const Params& params) {
  if (s->simFrame != -1 || params.preRollFrames < 1 || !canStep(s)) return true;
  const int n = substepCount(params);
  // A long first frame says what it is doing: the pre-roll, and every 10 s how far it got.
  VELMORAN_LOG(info) << "[PROGRESS] pre-roll: simulating " << params.preRollFrames << " frames (" << params.preRollFrames * n
                     << " substeps) before the first frame";
  double lastLine = nowMs();
  // Every pre-roll frame repeats the simulation times of frame 0, with the emitters standing at
  // their pose. Substeps of the first frames are slow (kernels compile on first use), so the time
  // is looked at after each one.
  for (int f = 0; f < params.preRollFrames; ++f) {
    for (int i = 0; i < n; ++i) {
      if (!simulateStepInternal(s, params, false, false, 0, i, MotionSpan{})) return false;
      const bool last = f + 1 == params.preRollFrames && i + 1 == n;
      if (nowMs() - lastLine < 10000.0 || last) continue;
      VELMORAN_LOG(info) << "[PROGRESS] pre-roll: frame " << f + 1 << " of " << params.preRollFrames
                         << (i + 1 < n ? ", substep " + std::to_string(i + 1) + " of " + std::to_string(n) : "")
                         << " simulated";
      lastLine = nowMs();
    }
  }
  VELMORAN_LOG(debug) << "FlowEngine: pre-roll " << params.preRollFrames << " frames (" << params.preRollFrames * n
                      << " substeps)";
  return true;
}

bool FlowEngine::simulateOneStep(FlowSession* s, const Params& params, uint64_t simHash,
                                 FlowSimSnapshotCPU** snapshotOut) {
  if (snapshotOut != nullptr) *snapshotOut = nullptr;
  if (!canStep(s)) return false;
  if (!fitGridToBudget(s, params)) return false;
  const int32_t frameIndex = int32_t(s->simFrame + 1);
  const int n = substepCount(params);
  bool ok = warmUpIfCold(s, params);
  for (int i = 0; ok && i < n; ++i) {
    // The last substep's shadow pass belongs to the hash of the frame being made.
    if (i == n - 1) s->simHash = simHash;
    ok = simulateStepInternal(s, params, false, snapshotOut != nullptr && i == n - 1, frameIndex, i,
                              substepMotion(i, n));
  }
  if (!ok) {
    // A partly stepped grid matches no frame: start from cold rather than hand on a wrong state.
    rebuildGrid(s);
    return false;
  }
  s->simFrame += 1;
  s->simHash = simHash;
  if (snapshotOut != nullptr) {
    *snapshotOut = snapshotAfterRender(s);
    VELMORAN_LOG(trace) << "simulateOneStep snap=" << static_cast<const void*>(*snapshotOut)
                        << " simFrame=" << s->simFrame;
  }
  return true;
}

void FlowEngine::rebuildGrid(FlowSession* s) {
  if (s == nullptr) return;
  if (s->grid != nullptr) {
    gridInterface->destroyGrid(context, s->grid);
    // Freed before the new grid fills: every frame of a volume playback starts from a fresh grid,
    // and the device would otherwise keep the old one until the new one's frame has run.
    FlowContextWgpu_releaseDestroyed(context);
  }
  s->grid = nullptr;
  const FlowGridDesc desc = sessionGridDesc(s->maxBlocks);
  FlowOpList* opList = FlowGetOpList();
  FlowExtOpList* extOpList = FlowGetExtOpList();
  if (opList != nullptr && extOpList != nullptr)
    s->grid = gridInterface->createGrid(contextInterface, context, opList, extOpList, &desc);
  if (s->grid == nullptr) VELMORAN_LOG(err) << "FlowEngine: grid rebuild failed: stepping and rendering stop";
  s->gridCapacity = s->grid != nullptr ? desc.maxLocations : 0u;
  s->gridStepped = false;
  s->simFrame = -1;
  s->simHash = 0;
  s->offscreenValid = false;
  s->gridGeneration += 1;
  for (particle::ParticleSim& sim : s->particles) sim.reset();
  VELMORAN_LOG(info) << "FlowEngine: grid rebuilt (backward jump / reset)";
}

void FlowEngine::resetForFreshStart(FlowSession* s) { rebuildGrid(s); }

bool FlowEngine::skipColdSessionTo(FlowSession* s, const Params& params, int64_t frame) {
  if (!canStep(s) || s->simFrame != -1) return false;
  if (!fitGridToBudget(s, params)) return false;
  if (params.stepSim && !warmUpIfCold(s, params)) {
    rebuildGrid(s);
    return false;
  }
  s->simFrame = std::max<int64_t>(frame - 1, -1);
  return true;
}

bool FlowEngine::fitGridToBudget(FlowSession* s, const Params& params) {
  const uint32_t budget = blockBudgetOf(params.maxBlocks);
  if (s->gridStepped || s->gridCapacity == sessionGridDesc(budget).maxLocations) return true;
  // Nothing simulated yet: stepping this grid would make the frame depend on which grid the
  // session happened to hold, so it takes the budget's size first.
  VELMORAN_LOG(debug) << "FlowEngine: grid of " << s->gridCapacity << " locations resized to the block budget "
                      << budget << " before its first step";
  s->maxBlocks = budget;
  rebuildGrid(s);
  return s->grid != nullptr;
}

}  // namespace smoke
