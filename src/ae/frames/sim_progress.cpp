// The replay's progress published for the panel, refresh requests, and the idle hook's
// decision to redraw while someone is looking.
#include "src/ae/frames/sim_progress.h"

#include <algorithm>

#include "src/ae/app/clock.h"
#include "src/helpers/scope_guard.h"

namespace velmoran {

namespace {
constexpr auto kRel = std::memory_order_release;
constexpr auto kAcq = std::memory_order_acquire;
// Nobody is looking at the panel when it was not drawn for this long.
constexpr int64_t kPanelIdleMs = 2000;
constexpr int64_t kMinRefreshGapMs = 50;
}  // namespace

SimProgressManager& SimProgressManager::Get() {
  static SimProgressManager instance;
  return instance;
}


void SimProgressManager::requestRefresh() {
  refreshPending.store(true, kRel);
  // The flag is stored before the wake, so an idle call it triggers already finds the request;
  // with no hook set, the request simply stays pending.
  if (IdleWake wake = idleWake.load(kAcq)) wake();
}

// Resets the fields without requesting a refresh; the first publishStep or publishDone does that.
void SimProgressManager::publishStart(int32_t total) {
  currentStep.store(0, kRel);
  totalSteps.store(total, kRel);
  percent.store(0, kRel);
}

void SimProgressManager::publishStep(int32_t index, int32_t total) {
  const int32_t done = index + 1;
  // The 64-bit product keeps large step counts from overflowing: index 4 of 8 gives 500 / 8 = 62.
  const int64_t pct = total > 0 ? int64_t{100} * done / total : 0;
  currentStep.store(done, kRel);
  totalSteps.store(total, kRel);
  percent.store(static_cast<int32_t>(std::clamp<int64_t>(pct, 0, 100)), kRel);
  requestRefresh();
}

void SimProgressManager::publishDone(int32_t total) {
  currentStep.store(total, kRel);
  totalSteps.store(total, kRel);
  percent.store(100, kRel);
  requestRefresh();
}

void SimProgressManager::notePanelDraw(int64_t now) {
  // Counting draws made by refreshAll would let each refresh extend the idle window, so steady
  // requests would never be dropped.
  if (!refreshRunning.load(kAcq)) lastPanelDrawMs.store(now, kRel);
}

SimProgressManager::IdleRefresh SimProgressManager::serviceIdleRefresh(int64_t now,
                                                                       const std::function<void()>& refreshAll) {
  if (!refreshPending.load(kAcq)) return IdleRefresh::NotPending;
  if (now - lastPanelDrawMs.load(kAcq) > kPanelIdleMs) {
    refreshPending.store(false, kRel);
    return IdleRefresh::Dropped;
  }
  // The request stays pending: after a refresh at 1000, a call at 1049 keeps it and one at 1050
  // refreshes.
  if (now - lastIdleRefreshMs.load(kAcq) < kMinRefreshGapMs) return IdleRefresh::Kept;
  lastIdleRefreshMs.store(now, kRel);
  // Cleared before refreshAll runs, so a request arriving during the refresh survives for a later
  // call.
  refreshPending.store(false, kRel);
  if (refreshAll) {
    refreshRunning.store(true, kRel);
    smoke::ScopeGuard running([this] { refreshRunning.store(false, kRel); });
    refreshAll();
  }
  return IdleRefresh::Refreshed;
}

}  // namespace velmoran
