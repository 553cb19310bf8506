// The wait for a read-back map. A heavy frame on a busy machine may keep the GPU for minutes,
// so the wait lasts as long as the device lives; a lost device or a failed map (whose callback
// runs with its status) ends it at once. Only a generous guard bounds it, in case the device
// hangs without being lost.
#pragma once

#include <chrono>
#include <functional>

namespace smoke {

// What the wait polls: the real device, or a stand-in in tests.
class MapWaitDevice {
 public:
  virtual ~MapWaitDevice() = default;
  virtual bool mapped() = 0;  // the map's callback has run, whatever its status
  virtual bool lost() = 0;    // the device is lost
  virtual void poll() = 0;    // one non-blocking poll of the device (may pause briefly)
  virtual std::chrono::steady_clock::time_point now() = 0;
};

enum class MapWaitEnd { Mapped, DeviceLost, LimitReached };

// Polls until the map resolves, the device is lost or `limit` has passed since the call began
// (a map resolved at or after the limit counts as late). Every `reportEvery` of waiting,
// `stillWaiting` gets the time waited so far.
MapWaitEnd waitForMap(MapWaitDevice& device, std::chrono::milliseconds limit, std::chrono::milliseconds reportEvery,
                      const std::function<void(std::chrono::seconds)>& stillWaiting);

// The guard on one read-back: VELMORAN_READBACK_LIMIT_S seconds when that is set to a whole
// number of at least 1, else kDefaultReadBackLimit.
inline constexpr std::chrono::minutes kDefaultReadBackLimit{30};
std::chrono::milliseconds readBackLimitFromEnvironment();

}  // namespace smoke
