// The process-wide record's construction, the renderer torn down before exit, the main thread
// recorded once, and the state-validity switch.
#include "src/ae/app/global.h"

#include <atomic>

#include <cstdlib>
#include <mutex>

#include "solver/grid/FlowGridSnapshot.h"
#include "solver/runtime/EnvSwitch.h"
#include "src/ae/engine/flow_engine.h"
#include "src/ae/render/renderer.h"
#include "src/backend/cache/sim_state_cache.h"

std::unique_ptr<Global> Global::instance;

Global::Global() = default;
Global::~Global() = default;

Global& Global::get() {
  if (!instance) instance = std::make_unique<Global>();
  return *instance;
}

namespace velmoran {

namespace {
std::atomic<bool> g_haveMainThread{false};
pthread_t g_mainThread{};

void tearDownRendererAtExit() {
  if (Global::instance) Global::instance->renderer.reset();
}
}  // namespace

void prepareRendererTeardown(Global& g) {
  smoke::FlowEngine* engine = g.renderer ? g.renderer->flowEngine.get() : nullptr;
  if (!engine) return;
  // The cache holds snapshots of this engine's grid: they go before the engine does.
  if (!engine->releaseSnapshots) engine->releaseSnapshots = [] { kq::SimStateCache::GetInstance().releaseAnchors(); };
  static std::once_flag once;
  std::call_once(once, [engine] {
    kq::SimStateCache::GetInstance();
    FlowGrid_snapshotBufferPoolBytes(engine->context);
    std::atexit(&tearDownRendererAtExit);
  });
}

void recordMainThread() {
  g_mainThread = pthread_self();
  g_haveMainThread.store(true);
}

bool stateValiditySwitch() { return envSwitchOn("VELMORAN_STATE_VALIDITY"); }

bool onMainThread() { return g_haveMainThread.load() && pthread_equal(g_mainThread, pthread_self()) != 0; }

}  // namespace velmoran
