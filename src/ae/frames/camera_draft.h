// Camera-move drafts: while the camera is dragged at a fixed frame, renders drop to draft
// quality; the tick goes into the host's frame-cache identity so a draft frame is not reused
// once the drag ends. Renders and pre-renders run on several host threads, so the tick is an
// atomic and the last cameras are kept under a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace velmoran {

struct CameraDraftState {
  // The last camera rendered, per effect layer: the host renders every effect layer of a frame
  // in turn, and two layers' cameras differ (each is read in its own layer's pixel grid), so one
  // shared record would make every other layer's render a camera move.
  struct LastCamera {
    uint64_t hash = 0;
    int32_t frame = -1;
  };
  std::mutex mutex;
  std::unordered_map<uint64_t, LastCamera> last;  // by the layer's key (0: layer unknown)
  std::atomic<uint64_t> tick{0};

  // Every layer's last camera forgotten: the next render of each is compared with nothing.
  void forget();

  static CameraDraftState& Get();
};

struct DraftDecision {
  bool moving = false;  // the camera changed since this layer's last render of this frame
  bool draft = false;   // moving, or the viewport is set to Draft outside a queue render
};

// Judges a render that has pre-render data and records its camera as the last of `layerKey`
// (the effect layer's identity; 0 when it is unknown). A camera-move draft advances the tick.
// `noMoveDetection` turns off the camera-move detection only.
DraftDecision decideCameraDraft(CameraDraftState& state, uint64_t layerKey, uint64_t camHash, int32_t frame,
                                bool queueRendering, int32_t viewportMode, bool noMoveDetection);

}  // namespace velmoran
