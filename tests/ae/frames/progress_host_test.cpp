// Global set-up hands the host's idle-wake call to the progress record, so a replay's refresh
// request reaches the host.
#include <gtest/gtest.h>

#include "src/ae/frames/sim_progress.h"
#include "tests/support/ae/velmoran_host.h"

namespace {

TEST_F(VelmoranHost, RefreshRequestsWakeTheHostsIdleHooks) {
  velmoran::SimProgressManager& pm = velmoran::SimProgressManager::Get();
  ASSERT_NE(pm.idleWake.load(), nullptr) << "stored by global set-up";
  const int before = host.services.idleWakeCalls;
  pm.publishStart(2);
  pm.publishStep(0, 2);
  pm.publishDone(2);
  EXPECT_EQ(host.services.idleWakeCalls - before, 2);
  EXPECT_TRUE(pm.refreshPending.load());
}

}  // namespace
