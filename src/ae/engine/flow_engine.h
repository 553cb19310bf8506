// The one live simulation of the process: the solver's WebGPU compute context, the grid and
// parameter-store interfaces, the live session, the custom ray-march pass and the engine lock
// under which the frame render path does all simulation and rendering.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/webgpu/webgpu.h"
#include "solver/runtime/ByteUnits.h"
#include "src/ae/engine/commit.h"
#include "src/ae/engine/flow_params.h"
#include "src/ae/engine/flow_session.h"
#include "src/ae/raymarch/custom_raymarch.h"
#include "src/ae/render/engine_seam.h"

struct FlowSimSnapshotCPU;

namespace smoke {

struct MappedSubstep;

class FlowEngine {
 public:
  using Params = FlowEngineParams;

  // Throws std::runtime_error naming the step that failed; nothing is left running then.
  FlowEngine(WGPUDevice device, WGPUQueue queue);
  ~FlowEngine();
  FlowEngine(const FlowEngine&) = delete;
  FlowEngine& operator=(const FlowEngine&) = delete;

  // The live session, built on first use; null when it cannot be made (the next call tries again).
  FlowSession* acquireLiveSession();
  // The purge: the next acquire builds a new, cold session.
  void destroyLiveSession();

  // One frame forward. False (nothing advanced, no snapshot) when the session cannot step or a
  // substep failed; the session is then cold again, so no wrong state is ever handed on.
  bool simulateOneStep(FlowSession* session, const Params& params, uint64_t simHash,
                       FlowSimSnapshotCPU** snapshotOut);
  void resetForFreshStart(FlowSession* session);
  // A cold session made ready to step `frame` at once, as the render's catch-up skip does: the
  // pre-roll runs, the frames before are not simulated. False (the session cold) on a failure.
  bool skipColdSessionTo(FlowSession* session, const Params& params, int64_t frame);
  // The session stands at `frame` with `simHash` afterwards; the shadow pass is redone.
  void injectSimStateFromSnapshot(FlowSession* session, const FlowSimSnapshotCPU* snapshot, int64_t frame,
                                  uint64_t simHash);
  // Restores the request's snapshot or brings the session to the target frame, and renders it with
  // `params` (the request's, as the solver takes them); the scene-colour texture, or null when the
  // frame could not be produced. Creating the custom pass may throw.
  WGPUTexture render(const EngineFrameRequest& request, const Params& params);
  // A CPU copy of the state after the last frame, owned by the caller; null on failure.
  FlowSimSnapshotCPU* snapshotAfterRender(FlowSession* session);

  // Engine-internal stepping, shared with render.
  void rebuildGrid(FlowSession* session);
  // Rebuilds a grid that holds no state yet when its capacity is not the budget of `params`;
  // false when the session is left without a grid.
  bool fitGridToBudget(FlowSession* session, const Params& params);
  bool warmUpIfCold(FlowSession* session, const Params& params);
  // `motion`: the share of the frame's emitter motion the substep sweeps (substepMotion for the
  // frame's own substeps; standing still for the pre-roll and frames caught up with other parameters).
  bool simulateStepInternal(FlowSession* session, const Params& params, bool forceClear, bool runOffscreen,
                            int32_t frameIndex, int32_t substepIndex, MotionSpan motion);

  WGPUDevice device = nullptr;
  WGPUQueue queue = nullptr;
  FlowContextInterface* contextInterface = nullptr;
  FlowContext* context = nullptr;
  FlowGridInterface* gridInterface = nullptr;
  FlowGridParamsInterface* gridParamsInterface = nullptr;
  FlowSession* liveSession = nullptr;
  std::mutex liveSessionMutex;
  std::recursive_mutex engineMutex;  // held by the frame render path for a whole request
  std::atomic<uint32_t> lastActiveBlocks{0};  // written by render threads, read by the panel
  std::atomic<uint32_t> lastMaxBlocks{0};
  bool budgetWarned = false;
  std::unique_ptr<CustomRaymarch> customRaymarch;
  // Frees the snapshots its owner caches; teardown runs it first, while the grid, the context
  // and the device those snapshots came from still exist.
  std::function<void()> releaseSnapshots;

 private:
  struct PhaseLog;  // the render's phase times, logged with the phase split on
  // The steps of render.
  void restoreAt(FlowSession* session, const FlowSimSnapshotCPU* snapshot, int64_t target, uint64_t simHash);
  bool stepToTarget(FlowSession* session, const Params& params, int64_t target, uint64_t simHash);
  bool finalSubstep(FlowSession* session, const Params& params, int64_t target, uint64_t simHash, bool restored,
                    MappedSubstep& mapped, PhaseLog& phases);
  WGPUTexture marchFrame(const EngineFrameRequest& request, const Params& params, MappedSubstep& mapped,
                         PhaseLog& phases);
  WGPUTexture renderCustom(const EngineFrameRequest& request, const Params& params,
                           const FlowGridRenderData& renderData, FlowTextureTransient* sceneColor);
  void reportBlocks(FlowSession* session, const Params& params, uint32_t targetFrame, uint32_t activeBlocks);
  void restoreGridState(FlowSession* session, const FlowSimSnapshotCPU* snapshot);
  // The grid, particles and emitter motion of `snapshot`, and the session standing at (frame, simHash).
  void adoptSnapshot(FlowSession* session, const FlowSimSnapshotCPU* snapshot, int64_t frame, uint64_t simHash);
  void waitForDevice(const char* bucket, double startMs);
};

// Key of a (frame, hash) pair in the particle stash.
uint64_t particleStashKey(int64_t frame, uint64_t simHash);
constexpr uint64_t kParticleStashCap = 256 * velmoran::kMiB;

// Copies the four particle simulations into the stash under (simFrame, simHash), replacing an
// entry of that key and evicting the oldest beyond `cap` (the newest always stays). Nothing
// when no simulation holds a particle.
void stashParticleState(FlowSession& session, uint64_t cap = kParticleStashCap);
// The stashed particles of (frame, simHash), or empty simulations when there are none.
void restoreParticleState(FlowSession& session, int64_t frame, uint64_t simHash);

// The emit operators' memory that a grid snapshot does not hold, stashed under (simFrame, simHash)
// (the newest `cap` entries are kept), and put back into the session's grid for (frame, simHash):
// without an entry the mesh emitters start over as in a new grid.
constexpr std::size_t kMotionStashCap = 4096;
void stashEmitterMotion(FlowSession& session, std::size_t cap = kMotionStashCap);
void restoreEmitterMotion(FlowSession& session, int64_t frame, uint64_t simHash);

}  // namespace smoke
