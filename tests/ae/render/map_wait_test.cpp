// The read-back wait against a device stand-in on a clock of its own: a map that answers
// after minutes is waited for and reported every 10 s; a lost device, a failed map and the
// guard end the wait.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "src/ae/render/map_wait.h"
#include "tests/support/scoped_environment.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Answers the map (or loses the device) once its clock, advanced by each poll, reaches a time.
class LateDevice : public smoke::MapWaitDevice {
 public:
  std::chrono::milliseconds answersAt = std::chrono::hours(1000);
  std::chrono::milliseconds lostAt = std::chrono::hours(1000);
  std::chrono::milliseconds pollCost = 250ms;
  int polls = 0;

  bool mapped() override { return elapsed_ >= answersAt; }
  bool lost() override { return elapsed_ >= lostAt; }
  void poll() override {
    ++polls;
    elapsed_ += pollCost;
  }
  Clock::time_point now() override { return Clock::time_point{} + elapsed_; }

 private:
  std::chrono::milliseconds elapsed_{0};
};

struct Waited {
  smoke::MapWaitEnd end;
  std::vector<long> reports;  // seconds waited at each report
  int polls;
};

Waited wait(LateDevice& device, std::chrono::milliseconds limit) {
  Waited w{};
  w.end = smoke::waitForMap(device, limit, 10s, [&](std::chrono::seconds s) { w.reports.push_back(long(s.count())); });
  w.polls = device.polls;
  return w;
}

TEST(MapWait, ASlowFrameIsWaitedForAndReportedEveryTenSeconds) {
  LateDevice device;
  device.answersAt = 4min + 5s;  // far past the old fixed limit of 30 s
  const Waited w = wait(device, 30min);
  EXPECT_EQ(w.end, smoke::MapWaitEnd::Mapped);
  ASSERT_EQ(w.reports.size(), 24u) << "one line per 10 s of the 245 s";
  for (std::size_t i = 0; i < w.reports.size(); ++i) EXPECT_EQ(w.reports[i], long(10 * (i + 1))) << i;
}

TEST(MapWait, ALostDeviceOrAFailedMapEndsTheWaitAtOnce) {
  struct Case {
    const char* name;
    std::chrono::milliseconds answersAt, lostAt;
    smoke::MapWaitEnd end;
    int polls;  // 250 ms each
  };
  const Case cases[] = {
      {"lost after 2 s", std::chrono::hours(1000), 2s, smoke::MapWaitEnd::DeviceLost, 8},
      {"lost before the wait", std::chrono::hours(1000), 0ms, smoke::MapWaitEnd::DeviceLost, 0},
      // A failed map runs its callback like a successful one: the caller reads the status.
      {"map answered (failed) while the device goes", 1s, 1s, smoke::MapWaitEnd::Mapped, 4},
  };
  for (const Case& c : cases) {
    LateDevice device;
    device.answersAt = c.answersAt;
    device.lostAt = c.lostAt;
    const Waited w = wait(device, 30min);
    EXPECT_EQ(w.end, c.end) << c.name;
    EXPECT_EQ(w.polls, c.polls) << c.name;
    EXPECT_TRUE(w.reports.empty()) << c.name;
  }
}

TEST(MapWait, TheGuardEndsAHungDeviceAndALateAnswer) {
  LateDevice hung;
  const Waited w = wait(hung, 2min);
  EXPECT_EQ(w.end, smoke::MapWaitEnd::LimitReached);
  EXPECT_EQ(w.polls, 480) << "two minutes of 250 ms polls, then no more";
  EXPECT_EQ(w.reports.size(), 11u) << "10 s .. 110 s";

  LateDevice instant;
  instant.answersAt = 0ms;
  EXPECT_EQ(wait(instant, 0ms).end, smoke::MapWaitEnd::LimitReached) << "a limit of 0 lets nothing through";
  EXPECT_EQ(wait(instant, 1ms).end, smoke::MapWaitEnd::Mapped);
}

TEST(MapWait, TheGuardIsMinutesUnlessTheEnvironmentSetsIt) {
  ScopedEnvironment env;
  struct Case {
    const char* value;  // null: unset
    std::chrono::milliseconds limit;
  };
  const Case cases[] = {{nullptr, smoke::kDefaultReadBackLimit}, {"600", 600s}, {"1", 1s},
                        {"0", smoke::kDefaultReadBackLimit},     {"-5", smoke::kDefaultReadBackLimit},
                        {"9x", smoke::kDefaultReadBackLimit},    {"", smoke::kDefaultReadBackLimit}};
  for (const Case& c : cases) {
    env.set("VELMORAN_READBACK_LIMIT_S", c.value);
    EXPECT_EQ(smoke::readBackLimitFromEnvironment(), c.limit) << (c.value ? c.value : "(unset)");
  }
  EXPECT_GE(smoke::kDefaultReadBackLimit, 10min) << "a guard of minutes, not seconds";
}

}  // namespace
