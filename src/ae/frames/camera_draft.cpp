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
                                int32_t viewportMode, bool noDraft) {
  DraftDecision d;
  if (!noDraft && !queueRendering) {
    const uint64_t lastHash = state.lastCamHash.load();
    d.moving = lastHash != 0 && camHash != lastHash && state.lastCamFrame.load() == frame;
    d.draft = d.moving || viewportMode == kViewportDraft;
    state.lastCamHash.store(camHash);
    state.lastCamFrame.store(frame);
  }
  if (d.moving) state.tick.fetch_add(1);
  return d;
}

}  // namespace velmoran
