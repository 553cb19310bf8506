#include "src/ae/frames/camera_draft.h"

namespace velmoran {

namespace {

constexpr int32_t kViewportDraft = 2;

}  // namespace

CameraDraftState& CameraDraftState::Get() {
  static CameraDraftState state;
  return state;
}

DraftDecision decideCameraDraft(CameraDraftState& state, uint64_t camHash, int32_t frame, bool queueRendering,
                                int32_t viewportMode, bool noMoveDetection) {
  DraftDecision d;
  if (queueRendering) return d;
  // The switch turns off only the camera-move detection; the Draft viewport is the user's choice.
  if (!noMoveDetection) {
    const uint64_t lastHash = state.lastCamHash.load();
    d.moving = lastHash != 0 && camHash != lastHash && state.lastCamFrame.load() == frame;
    state.lastCamHash.store(camHash);
    state.lastCamFrame.store(frame);
  }
  d.draft = d.moving || viewportMode == kViewportDraft;
  if (d.moving) state.tick.fetch_add(1);
  return d;
}

}  // namespace velmoran
