/*
 * Checks the exact text of the per-frame timing report and which samples a frame takes in. The
 * fixture begins this thread's frame before each test and reports it afterwards; in between, a
 * test adds samples by hand or through a scope and compares the whole string or the buckets
 * themselves.
 */
#include "src/ae/diagnostics/perf.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

class PerfFrame : public ::testing::Test {
 protected:
  perf::Frame& f_ = perf::frame();
  void SetUp() override {
    f_.begin();
  }
  void TearDown() override { f_.report(0, 0, ""); }
};

TEST_F(PerfFrame, EmptyFrameIsHeaderOnly) {
  EXPECT_EQ(f_.report(12, 16.7, "live"), "[PERF] f=12 path=live total=16.7ms (59.9 fps)");
}

TEST_F(PerfFrame, BucketsSortedByTotalWithCountsAndMax) {
  f_.add("gpu-simulate", 4.0);
  f_.add("gpu-simulate", 5.1);
  f_.add("gpu-simulate", 3.3);
  f_.add("readback", 20.0);
  // At 0.25 ms the printed value is 0.2, since an exact tie rounds to the even digit, and the long
  // name runs straight into it. The share is 0.25 / 32.5, about 0.8%.
  f_.add("commit-substep-params", 0.25);  // longer than the column
  const std::string expect =
      "[PERF] f=7 path=cache total=32.5ms (30.8 fps)"
      "\n         readback          20.0ms  61.5%  (x1)"
      "\n         gpu-simulate      12.4ms  38.2%  (x3, max 5.1ms)"
      "\n         commit-substep-params0.2ms  0.8%  (x1)";
  EXPECT_EQ(f_.report(7, 32.5, "cache"), expect);
  // The buckets stay until the next begin: a second report repeats them.
  EXPECT_EQ(f_.report(7, 32.5, "cache"), expect);
}

TEST_F(PerfFrame, ZeroTotalHasNoFpsAndZeroShares) {
  f_.add("a", 1.0);
  EXPECT_EQ(f_.report(0, 0.0, "none"), "[PERF] f=0 path=none total=0.0ms\n         a                 1.0ms  0.0%  (x1)");
}

TEST_F(PerfFrame, SamplesOnlyWhileActiveOnThisThread) {
  f_.report(1, 1.0, "p");
  f_.add("late", 1.0);
  { perf::Scope s("late-scope"); }
  f_.begin();
  EXPECT_TRUE(f_.buckets.empty());
  // The new thread has a frame of its own that was not begun, so neither sample may show up in
  // this one.
  std::thread([] {
    perf::frame().add("other-thread", 1.0);
    perf::Scope s("other-scope");
  }).join();
  {
    perf::Scope s("scoped");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(f_.buckets.size(), 1u);
  const perf::Bucket& b = f_.buckets.at("scoped");
  EXPECT_EQ(b.count, 1);
  EXPECT_GE(b.total, 2.0);
  EXPECT_EQ(b.max, b.total);
  // Begin clears what the last frame gathered.
  f_.begin();
  EXPECT_TRUE(f_.buckets.empty());
}

}  // namespace
