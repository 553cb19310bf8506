#include "src/ae/frames/camera_draft.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace velmoran {

namespace {

constexpr int32_t kViewportDraft = 2;

bool switchOn(const char* text) { return text && *text && *text != '0'; }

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

int32_t parseDraftShadowQuality(const char* text) {
  if (!text || !*text) return 4;
  int64_t value = 0;
  for (const char* p = text; *p >= '0' && *p <= '9' && value <= INT32_MAX; ++p) value = value * 10 + (*p - '0');
  return static_cast<int32_t>(std::min<int64_t>(value, INT32_MAX));
}

float parseDraftStepFraction(const char* text) {
  if (!text || !*text) return 0.4f;
  return std::strtof(text, nullptr);
}

float parseDraftResScale(const char* text) {
  const float scale = text && *text ? std::strtof(text, nullptr) : 0.5f;
  return scale == scale ? std::clamp(scale, 0.1f, 1.0f) : 0.5f;  // a NaN text keeps the default
}

int32_t draftShadowQuality() {
  static const int32_t value = parseDraftShadowQuality(std::getenv("VELMORAN_DRAFT_SHADOW"));
  return value;
}

float draftStepFraction() {
  static const float value = parseDraftStepFraction(std::getenv("VELMORAN_DRAFT_STEP_FRAC"));
  return value;
}

float kDraftResScale() {
  static const float value = parseDraftResScale(std::getenv("VELMORAN_DRAFT_RES_SCALE"));
  return value;
}

bool noCameraDraft() {
  static const bool value = switchOn(std::getenv("VELMORAN_NO_CAMERA_DRAFT"));
  return value;
}

}  // namespace velmoran
