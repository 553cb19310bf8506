#include "src/ae/plugin/global.h"

#include <atomic>

#include "src/ae/frames/sim_progress.h"
#include "src/ae/render/renderer.h"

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
}  // namespace

// The progress record holds the call: replays and previews wake the idle hook through it.
void setIdleWakeCall(IdleWakeCall call) { SimProgressManager::Get().idleWake.store(call); }
IdleWakeCall idleWakeCall() { return SimProgressManager::Get().idleWake.load(); }

void recordMainThread() {
  g_mainThread = pthread_self();
  g_haveMainThread.store(true);
}

bool onMainThread() { return g_haveMainThread.load() && pthread_equal(g_mainThread, pthread_self()) != 0; }

}  // namespace velmoran
