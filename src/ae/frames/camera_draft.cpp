// Deciding per layer whether a render is a camera-move draft, with a bounded table of layers.
#include "src/ae/frames/camera_draft.h"

namespace velmoran {

namespace {

constexpr int32_t kViewportDraft = 2;
// Layers come and go over a session; past this many the records start again (a layer then
// compares its next render with nothing, which is never a draft).
constexpr std::size_t kMaxLayers = 1024;

}  // namespace

CameraDraftState& CameraDraftState::Get() {
  static CameraDraftState state;
  return state;
}

void CameraDraftState::forget() {
  std::lock_guard<std::mutex> lock(mutex);
  last.clear();
}

DraftDecision decideCameraDraft(CameraDraftState& state, uint64_t layerKey, uint64_t camHash, int32_t frame,
                                bool queueRendering, int32_t viewportMode, bool noMoveDetection) {
  DraftDecision d;
  if (queueRendering) return d;
  // The switch turns off only the camera-move detection; the Draft viewport is the user's choice.
  if (!noMoveDetection) {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.last.size() >= kMaxLayers && state.last.find(layerKey) == state.last.end()) state.last.clear();
    CameraDraftState::LastCamera& last = state.last[layerKey];
    d.moving = last.hash != 0 && camHash != last.hash && last.frame == frame;
    last.hash = camHash;
    last.frame = frame;
  }
  d.draft = d.moving || viewportMode == kViewportDraft;
  if (d.moving) state.tick.fetch_add(1);
  return d;
}

}  // namespace velmoran
