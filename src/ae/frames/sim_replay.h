// The replay of the simulation up to a frame that neither the live session nor the snapshot
// cache holds: from the latest usable state, frame by frame with each frame's own parameters and
// mesh sources, snapshots along the way, then the target frame rendered. Runs under the engine lock.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ae/api/pf_effect.h"
#include "solver/runtime/ByteUnits.h"
#include "src/ae/engine/flow_session.h"
#include "src/ae/frames/pre_render_data.h"
#include "src/ae/render/engine_seam.h"
#include "src/ae/render/render_result.h"

class Renderer;

namespace velmoran {

// Everything of the render call that the replay uses.
struct ReplayRequest {
  PF_InData* in = nullptr;
  const PreRenderData* pre = nullptr;  // null: no mesh sources and no matrix hashes
  Renderer* renderer = nullptr;
  PF_EffectWorld* output = nullptr;
  PF_PixelFormat format = 0;
  // The target frame as the render call asks for it: its session, its parameters as pre-render
  // read them, camera, lights, frame, hash and clip.
  const smoke::FrameRequest* target = nullptr;
  bool cacheOn = true;
};

struct ReplayOutcome {
  PF_Err cancelled = PF_Err_NONE;  // the host's code when the user cancelled
  RenderResult result;             // the final render (not run when cancelled)
  int32_t stepsRan = 0;
};

// The replay's own record of where it starts, for tests and logs.
struct ReplayStart {
  int32_t start = -1;  // frame of the restored or reused state; -1 for a fresh start
  int32_t first = 0;   // first frame simulated
  int32_t probed = 0;  // cache frames looked up
};

// Default estimate of a snapshot before the first one is taken.
constexpr uint64_t kDefaultSnapshotEstimate = 80 * kMiB;
constexpr int32_t kSnapshotStride = 5;

// Bytes of the most recent snapshot taken; 0 after a fresh start.
uint64_t lastSnapshotBytes();

ReplayOutcome replaySimulation(const ReplayRequest& request, ReplayStart* started = nullptr);

}  // namespace velmoran
