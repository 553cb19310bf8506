// The progress blackboard: what a replay publishes, and the idle hook's 2000 ms / 50 ms refresh
// rule driven by an injected clock.
#include <gtest/gtest.h>

#include <vector>

#include "src/ae/app/clock.h"
#include "src/ae/frames/sim_progress.h"

namespace {

using velmoran::SimProgressManager;
using Outcome = SimProgressManager::IdleRefresh;

// The wake hook is a plain function pointer and can carry no fixture state, so its count lives
// here and the test using it resets it first.
int g_wakes = 0;
int32_t countWake() { return ++g_wakes; }

// Each test gets a manager of its own, so nothing leaks through the shared one that Get() returns.
struct Progress : ::testing::Test {
  SimProgressManager pm;
  int refreshes = 0;
  Outcome idle(int64_t now) {
    return pm.serviceIdleRefresh(now, [&] { ++refreshes; });
  }
};

TEST_F(Progress, RefreshRuleAtTheThresholds) {
  struct Case {
    int64_t lastDraw, lastRefresh, now;
    Outcome outcome;
    bool stillPending;
  };
  // Both limits are checked on either side: a draw 2000 ms old still refreshes and one 2001 ms old
  // does not, while a gap of 49 ms waits and one of 50 ms passes. A last refresh at 0 keeps the
  // second rule out of the first two cases.
  const Case cases[] = {
      {10000, 0, 12000, Outcome::Refreshed, false},  // 2000 ms since the draw is still looking
      {10000, 0, 12001, Outcome::Dropped, false},    // over 2000 ms: nobody is looking
      {10000, 11951, 12000, Outcome::Kept, true},    // 49 ms since the last refresh
      {10000, 11950, 12000, Outcome::Refreshed, false},
  };
  for (const Case& c : cases) {
    SimProgressManager fresh;
    fresh.lastPanelDrawMs = c.lastDraw;
    fresh.lastIdleRefreshMs = c.lastRefresh;
    // With nothing requested the callback is not called, so a null one will do.
    EXPECT_EQ(fresh.serviceIdleRefresh(c.now, nullptr), Outcome::NotPending);
    fresh.requestRefresh();
    int calls = 0;
    EXPECT_EQ(fresh.serviceIdleRefresh(c.now, [&] { ++calls; }), c.outcome) << c.now - c.lastRefresh;
    EXPECT_EQ(fresh.refreshPending.load(), c.stillPending);
    EXPECT_EQ(calls, c.outcome == Outcome::Refreshed ? 1 : 0);
    // Only a refresh that ran moves the time stamp; a kept or dropped request must not push the
    // next one back.
    EXPECT_EQ(fresh.lastIdleRefreshMs.load(), c.outcome == Outcome::Refreshed ? c.now : c.lastRefresh);
  }
}

TEST_F(Progress, RequestsEvery10msRefreshAtMostEvery50ms) {
  std::vector<int64_t> refreshedAt;
  for (int64_t t = 100000; t < 101000; t += 10) {
    pm.notePanelDraw(t);  // the user keeps the panel drawing
    pm.requestRefresh();
    if (idle(t) == Outcome::Refreshed) refreshedAt.push_back(t);
  }
  // Of the 100 passes every fifth refreshes, at 100000, 100050 and so on up to 100950, which makes
  // 20.
  ASSERT_EQ(refreshedAt.size(), 20u);
  for (std::size_t i = 1; i < refreshedAt.size(); ++i) EXPECT_GE(refreshedAt[i] - refreshedAt[i - 1], 50);
  EXPECT_EQ(refreshes, 20);
}

TEST_F(Progress, ReplayWithNoPanelInSightNeverRefreshes) {
  pm.notePanelDraw(1000);
  const int32_t total = 40;
  pm.publishStart(total);
  for (int32_t i = 0; i < total - 1; ++i) {
    pm.publishStep(i, total);
    // The first check comes 3000 ms after the draw. Dropped, rather than NotPending, also shows
    // that each step raised a new request after the last was cleared.
    EXPECT_EQ(idle(4000 + 100 * i), Outcome::Dropped);
  }
  pm.publishDone(total);
  EXPECT_EQ(idle(9000), Outcome::Dropped);
  EXPECT_EQ(refreshes, 0);
  EXPECT_FALSE(pm.refreshPending.load());
}

TEST_F(Progress, DrawsCausedByTheRefreshDoNotKeepItOpen) {
  pm.notePanelDraw(1000);
  pm.requestRefresh();
  bool runningInside = false;
  pm.serviceIdleRefresh(1500, [&] {
    runningInside = pm.refreshRunning.load();
    pm.notePanelDraw(1500);  // the panel redrawn by the refresh itself
  });
  EXPECT_TRUE(runningInside);
  EXPECT_FALSE(pm.refreshRunning.load());
  EXPECT_EQ(pm.lastPanelDrawMs.load(), 1000);
  pm.requestRefresh();
  // 3001 - 1000 is 2001 ms, just over the limit. Had the draw at 1500 counted, the age would be
  // 1501 ms and the panel would keep itself refreshing.
  EXPECT_EQ(idle(3001), Outcome::Dropped) << "2 s after the user's own draw";
}

TEST_F(Progress, ReplayPublishesStepsAndWakesTheHost) {
  struct Snapshot {
    int32_t percent, current, total;
  };
  const auto now = [&] { return Snapshot{pm.percent.load(), pm.currentStep.load(), pm.totalSteps.load()}; };
  const auto expect = [](Snapshot s, int32_t percent, int32_t current, int32_t total) {
    EXPECT_EQ(s.percent, percent);
    EXPECT_EQ(s.current, current);
    EXPECT_EQ(s.total, total);
  };
  pm.idleWake = &countWake;
  g_wakes = 0;

  pm.publishStart(1);  // only the target frame
  expect(now(), 0, 0, 1);
  pm.publishDone(1);
  expect(now(), 100, 1, 1);
  EXPECT_EQ(g_wakes, 1);

  pm.publishStart(3);
  expect(now(), 0, 0, 3);
  pm.publishStep(0, 3);
  // Step index 0 counts as one finished step of three: 100 / 3 is cut to 33, and the next gives
  // 200 / 3, cut to 66.
  expect(now(), 33, 1, 3);
  pm.publishStep(1, 3);
  expect(now(), 66, 2, 3);
  pm.publishDone(3);
  expect(now(), 100, 3, 3);
  // One wake from the first replay, two from the steps and one from the end; publishStart wakes
  // nobody.
  EXPECT_EQ(g_wakes, 4);
  EXPECT_TRUE(pm.refreshPending.load());

  pm.idleWake = nullptr;  // never registered: requests stay flags
  pm.refreshPending = false;
  pm.requestRefresh();
  EXPECT_TRUE(pm.refreshPending.load());
  EXPECT_EQ(g_wakes, 4);
  EXPECT_GT(velmoran::monotonicMs(), 0);
  EXPECT_EQ(&SimProgressManager::Get(), &SimProgressManager::Get());
}

}  // namespace
