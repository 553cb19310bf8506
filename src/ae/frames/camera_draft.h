// Camera-move drafts: while the camera is dragged at a fixed frame, renders drop to draft
// quality; the tick goes into the host's frame-cache identity so a draft frame is not reused
// once the drag ends. Renders and pre-renders run on several host threads, so every value here
// is an atomic.
#pragma once

#include <atomic>
#include <cstdint>

namespace velmoran {

struct CameraDraftState {
  std::atomic<uint64_t> lastCamHash{0};
  std::atomic<int32_t> lastCamFrame{-1};
  std::atomic<uint64_t> tick{0};

  static CameraDraftState& Get();
};

struct DraftDecision {
  bool moving = false;  // the camera changed since the last render of this frame
  bool draft = false;   // moving, or the viewport is set to Draft outside a queue render
};

// Judges a render that has pre-render data and records its camera for the next one. A
// camera-move draft advances the tick. `noMoveDetection` turns off the camera-move detection only.
DraftDecision decideCameraDraft(CameraDraftState& state, uint64_t camHash, int32_t frame, bool queueRendering,
                                int32_t viewportMode, bool noMoveDetection);

}  // namespace velmoran
