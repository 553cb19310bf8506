// A long frame is never silent: the host says a frame is still rendering, and for how long, when
// nothing else was shown for a while.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ae/cli/still_rendering.h"

namespace {

using Clock = aehost::StillRendering::Clock;
using namespace std::chrono_literals;

struct Heard {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  void say(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(line);
    changed.notify_all();
  }
  // Waits, as long as a slow machine may need, until `count` lines were heard.
  bool waitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 120s, [&] { return lines.size() >= count; });
  }
};

TEST(StillRendering, ALongFrameIsSaidToBeStillRendering) {
  Heard heard;
  {
    aehost::StillRendering watch([&](const std::string& l) { heard.say(l); }, 20ms, [] { return Clock::time_point{}; });
    watch.begin(7);
    ASSERT_TRUE(heard.waitFor(2));
    watch.end();
  }
  std::lock_guard<std::mutex> lock(heard.mutex);
  for (const std::string& line : heard.lines) {
    EXPECT_EQ(line.rfind("frame 7 is still rendering: ", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - 9), " s so far") << line;
  }
}

}  // namespace
