// Milliseconds between two points of the monotonic clock, at the clock's own resolution.
#include <gtest/gtest.h>

#include <chrono>

#include "src/helpers/ms_clock.h"

namespace {

using namespace std::chrono_literals;

TEST(MsClock, MillisecondsBetweenTwoPoints) {
  const velmoran::MsClock::time_point t0 = velmoran::MsClock::now();
  const struct {
    velmoran::MsClock::duration gap;
    double ms;
  } cases[] = {{0ns, 0.0}, {1500us, 1.5}, {2s, 2000.0}, {250ns, 0.00025}, {-3ms, -3.0}};
  // Every gap is added to the same point, so the expected value does not depend on when the test
  // runs. The -3ms case puts the end before the start and must give -3.0: the difference is signed
  // and not clamped.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(velmoran::msBetween(t0, t0 + c.gap), c.ms) << c.ms;
}

TEST(MsClock, SinceAPointIsNeverNegative) {
  const velmoran::MsClock::time_point t0 = velmoran::MsClock::now();
  EXPECT_GE(velmoran::msSince(t0), 0.0);
  const double a = velmoran::nowMs();
  // Equal stamps pass, as two calls may fall into one clock tick.
  EXPECT_GE(velmoran::nowMs(), a) << "a monotonic stamp";
}

}  // namespace
