// The watcher thread of a long frame: it waits on the frame's end or the next effect line, and
// says "still rendering" when neither came in time.
#include "platform/ae/cli/still_rendering.h"

#include <algorithm>
#include <utility>

namespace aehost {

StillRendering::StillRendering(std::function<void(const std::string&)> say, Clock::duration every,
                               std::function<Clock::time_point()> lastShown)
    : say_(std::move(say)), every_(every), lastShown_(std::move(lastShown)), thread_([this] { watch(); }) {}

StillRendering::~StillRendering() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void StillRendering::begin(int32_t frame) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    rendering_ = true;
    frame_ = frame;
    started_ = lastLine_ = Clock::now();
  }
  changed_.notify_all();
}

void StillRendering::end() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    rendering_ = false;
  }
  changed_.notify_all();
}

void StillRendering::watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    if (!rendering_) {
      changed_.wait(lock);
      continue;
    }
    // Due a period after the last line anyone showed during this frame.
    const Clock::time_point due = std::max(lastLine_, lastShown_ ? lastShown_() : lastLine_) + every_;
    const Clock::time_point now = Clock::now();
    if (now < due) {
      changed_.wait_until(lock, due);
      continue;
    }
    lastLine_ = now;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - started_).count();
    const std::string line = "frame " + std::to_string(frame_) + " is still rendering: " + std::to_string(seconds) +
                             " s so far";
    lock.unlock();
    say_(line);
    lock.lock();
  }
}

}  // namespace aehost
