// Waiting on a read-back map with progress reports, and the wait's limit from the environment.
#include "src/ae/render/map_wait.h"

#include <cstdlib>

namespace smoke {

MapWaitEnd waitForMap(MapWaitDevice& device, std::chrono::milliseconds limit, std::chrono::milliseconds reportEvery,
                      const std::function<void(std::chrono::seconds)>& stillWaiting) {
  const auto start = device.now();
  // The deadline starts before the first poll: a map that resolves at once still counts.
  const auto deadline = start + limit;
  auto nextReport = start + reportEvery;
  for (;;) {
    if (device.mapped()) return device.now() < deadline ? MapWaitEnd::Mapped : MapWaitEnd::LimitReached;
    if (device.lost()) return MapWaitEnd::DeviceLost;
    const auto now = device.now();
    if (now >= deadline) return MapWaitEnd::LimitReached;
    if (reportEvery.count() > 0 && now >= nextReport) {
      if (stillWaiting) stillWaiting(std::chrono::duration_cast<std::chrono::seconds>(now - start));
      while (nextReport <= now) nextReport += reportEvery;
    }
    device.poll();
  }
}

std::chrono::milliseconds readBackLimitFromEnvironment() {
  const char* text = std::getenv("VELMORAN_READBACK_LIMIT_S");
  if (text != nullptr && *text != '\0') {
    char* end = nullptr;
    const long long seconds = std::strtoll(text, &end, 10);
    if (end != nullptr && *end == '\0' && seconds >= 1) return std::chrono::seconds(seconds);
  }
  return kDefaultReadBackLimit;
}

}  // namespace smoke
