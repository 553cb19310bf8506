// The idle hook's window refreshes on a clock the test steps: at most one refresh per 50 ms
// however often a replay asks, and none once nobody has looked at the panel for 2 s.
#include "src/ae/app/clock.h"
#include "src/ae/frames/sim_progress.h"
#include "tests/support/ae/velmoran_host.h"
#include "tests/support/scoped_environment.h"

namespace {

class IdleRefresh : public VelmoranHost {
 protected:
  void SetUp() override {
    velmoran::setMonotonicClockForTest([this] { return nowMs * 1'000'000; });
    VelmoranHost::SetUp();
    ASSERT_EQ(host.services.idleHooks.size(), 1u);
    auto& p = velmoran::SimProgressManager::Get();
    p.refreshPending = false;
    p.lastIdleRefreshMs = 0;
  }
  void TearDown() override { velmoran::setMonotonicClockForTest({}); }
  WithoutGpu noGpu;
  int64_t nowMs = 100'000;
};

TEST_F(IdleRefresh, RequestsEvery10MsGiveAtMostOneRefreshPer50Ms) {
  auto& p = velmoran::SimProgressManager::Get();
  p.notePanelDraw(nowMs);
  const int before = host.services.windowRefreshes;
  for (int i = 0; i < 30; ++i) {  // 300 ms of requests
    p.requestRefresh();
    host.pumpIdleHooks();
    nowMs += 10;
  }
  const int refreshes = host.services.windowRefreshes - before;
  EXPECT_GE(refreshes, 5);
  EXPECT_LE(refreshes, 6);
  EXPECT_TRUE(host.services.failures.empty());
}

TEST_F(IdleRefresh, ARequestLongAfterTheLastPanelDrawIsDropped) {
  auto& p = velmoran::SimProgressManager::Get();
  p.notePanelDraw(nowMs);
  nowMs += 2500;
  const int before = host.services.windowRefreshes;
  p.requestRefresh();
  host.pumpIdleHooks();
  EXPECT_EQ(host.services.windowRefreshes, before);
  EXPECT_FALSE(p.refreshPending.load());
}

}  // namespace
