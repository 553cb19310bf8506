// The blackboard where a replay on a render thread meets the panel and the idle hook on the main
// thread: replay progress, refresh requests and the draw times that throttle window refreshes.
// Every field is an independent atomic; readers accept values from slightly different moments.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace velmoran {

class SimProgressManager {
 public:
  using IdleWake = int32_t (*)();

  // What one idle call did with a pending refresh request.
  enum class IdleRefresh { NotPending, Dropped, Refreshed, Kept };

  static SimProgressManager& Get();
  SimProgressManager() = default;
  SimProgressManager(const SimProgressManager&) = delete;
  SimProgressManager& operator=(const SimProgressManager&) = delete;

  void requestRefresh();

  // Replay publication over T total steps (the target frame is the last step).
  void publishStart(int32_t totalSteps);
  void publishStep(int32_t index, int32_t totalSteps);  // after step `index`, counted from 0
  void publishDone(int32_t totalSteps);

  // The panel or a preview drew at `now`; draws caused by the idle refresh itself do not count.
  void notePanelDraw(int64_t now);

  // One idle call at `now`: drops a request nobody is looking at (no draw for over 2 s), else
  // refreshes through `refreshAll` when at least 50 ms have passed since the last refresh, else
  // keeps the request for a later call.
  IdleRefresh serviceIdleRefresh(int64_t now, const std::function<void()>& refreshAll);

  std::atomic<int32_t> percent{0};
  std::atomic<int32_t> currentStep{0};
  std::atomic<int32_t> totalSteps{0};
  std::atomic<int64_t> lastPanelDrawMs{0};
  std::atomic<int64_t> lastIdleRefreshMs{0};
  std::atomic<int64_t> lastParamChangeMs{0};
  std::atomic<bool> refreshRunning{false};
  std::atomic<bool> refreshPending{false};
  std::atomic<IdleWake> idleWake{nullptr};
};

}  // namespace velmoran
