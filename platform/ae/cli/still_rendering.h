// A long frame is never silent: while a frame renders, the user sees a line at least every
// `every`. The effect's own lines count (its pre-roll and replay say how far they got); when none
// came, the host says that the frame is still rendering and for how long.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace aehost {

class StillRendering {
 public:
  using Clock = std::chrono::steady_clock;
  // `say` is called on a thread of the watcher's own; `lastShown` tells when a line was last
  // shown by anyone else.
  StillRendering(std::function<void(const std::string&)> say, Clock::duration every,
                 std::function<Clock::time_point()> lastShown);
  ~StillRendering();
  StillRendering(const StillRendering&) = delete;
  StillRendering& operator=(const StillRendering&) = delete;

  void begin(int32_t frame);
  void end();

 private:
  void watch();

  std::function<void(const std::string&)> say_;
  Clock::duration every_;
  std::function<Clock::time_point()> lastShown_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  bool rendering_ = false;
  int32_t frame_ = 0;
  Clock::time_point started_{}, lastLine_{};
  std::thread thread_;
};

}  // namespace aehost
