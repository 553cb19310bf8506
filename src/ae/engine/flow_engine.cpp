// The engine's construction, live session and teardown.
#include "src/ae/engine/flow_engine.h"

#include <stdexcept>

#include "solver/grid/FlowGridSnapshot.h"
#include "solver/wgpu/flow_wgpu.h"
#include "src/ae/diagnostics/logger.h"

namespace smoke {

FlowEngine::FlowEngine(WGPUDevice device_, WGPUQueue queue_) : device(device_), queue(queue_) {
  contextInterface = FlowGetContextInterface_wgpu();
  if (contextInterface == nullptr) throw std::runtime_error("FlowEngine: FlowGetContextInterface_wgpu returned null");
  context = FlowContextWgpu_create(device, queue);
  if (context == nullptr) throw std::runtime_error("FlowEngine: FlowContextWgpu_create returned null");
  gridInterface = FlowGetGridInterface();
  gridParamsInterface = FlowGetGridParamsInterface();
  if (gridInterface == nullptr || gridParamsInterface == nullptr) {
    FlowContextWgpu_destroy(context);
    context = nullptr;
    throw std::runtime_error("FlowEngine: grid / params interface resolution failed");
  }
  VELMORAN_LOG(info) << "FlowEngine: initialised (context + interfaces ready, live session on-demand)";
}

// Teardown runs in dependency order: cached snapshots, the session (its grid frees through the
// context), the custom pass (its objects belong to the device), then the context; the device is
// the renderer's and outlives the engine.
FlowEngine::~FlowEngine() {
  VELMORAN_LOG(debug) << "FlowEngine dtor";
  if (releaseSnapshots) {
    try {
      releaseSnapshots();
    } catch (...) {
      VELMORAN_LOG(err) << "FlowEngine dtor: releasing cached snapshots failed";
    }
  }
  if (liveSession != nullptr) {
    if (context != nullptr) FlowGrid_drainSnapshotBufferPool(context);
    destroyFlowSession(liveSession);
    liveSession = nullptr;
  }
  customRaymarch.reset();
  if (context != nullptr) {
    FlowGrid_drainSnapshotBufferPool(context);
    FlowContextWgpu_destroy(context);
    context = nullptr;
  }
}

FlowSession* FlowEngine::acquireLiveSession() {
  std::lock_guard<std::mutex> lock(liveSessionMutex);
  if (liveSession == nullptr) {
    VELMORAN_LOG(info) << "[FS-LIVE] building live FlowSession (engine-owned, heavy)";
    VELMORAN_LOG(info) << "[PROGRESS] compiling the simulation kernels and making the first grid"
                       << " (the first frame takes longest)";
    if (contextInterface != nullptr && context != nullptr && gridInterface != nullptr &&
        gridParamsInterface != nullptr) {
      // The grid's operators create every kernel's pipeline; compiled side by side ahead of them,
      // they cost the first frame a fraction of their one-after-another time.
      FlowContextWgpu_prefetchSolverPipelines(context);
      liveSession = createFlowSession(contextInterface, context, gridInterface, gridParamsInterface);
    } else {
      VELMORAN_LOG(err) << "FlowEngine::createSession: engine not initialised";
    }
  }
  return liveSession;
}

void FlowEngine::destroyLiveSession() {
  std::lock_guard<std::recursive_mutex> engineLock(engineMutex);
  std::lock_guard<std::mutex> sessionLock(liveSessionMutex);
  if (liveSession == nullptr) return;
  if (context != nullptr) FlowGrid_drainSnapshotBufferPool(context);
  destroyFlowSession(liveSession);
  liveSession = nullptr;
  // The next session's grid is not to fill while the device still holds this one's.
  if (context != nullptr) FlowContextWgpu_releaseDestroyed(context);
  VELMORAN_LOG(info) << "[FS-LIVE] live FlowSession destroyed (purge) - next render rebuilds";
}

}  // namespace smoke
