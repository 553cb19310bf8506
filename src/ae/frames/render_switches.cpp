// Parsing the draft settings (defaults for missing text) and the cache switches, read once.
#include "src/ae/frames/render_switches.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "solver/runtime/EnvSwitch.h"
#include "src/ae/diagnostics/logger.h"

namespace velmoran {

// Turns environment text into draft settings and cache switches, each kept in a function-local
// static, so a change to the environment after the first call has no effect. The parsers take
// their text as an argument and can be used on any value; snapshotCacheOn combines the process
// switch with the frame's own record.
int32_t parseDraftShadowQuality(const char* text) {
  if (!text || !*text) return 4;
  int64_t value = 0;
  // Stops at the first non-digit, so "12x" gives 12 and "abc" gives 0, not the default. Stopping
  // above INT32_MAX keeps the 64-bit value from overflowing before the clamp.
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
  static const bool value = envSwitchOn("VELMORAN_NO_CAMERA_DRAFT");
  return value;
}

bool velmoranNoStateCache() {
  // The initialiser runs once, so the notice is logged at most once per process.
  static const bool off = [] {
    const bool on = envSwitchOn("VELMORAN_NO_STATE_CACHE");
    if (on)
      VELMORAN_LOG(info) << "[SS-CACHE] DISABLED via VELMORAN_NO_STATE_CACHE \u2014 no snapshot lookup/restore/store; "
                            "live-grid forward reuse kept, scrub re-sims from frame 0";
    return on;
  }();
  return off;
}

bool snapshotCacheOn(const smoke::SmokeParams& params) { return !velmoranNoStateCache() && params.disableCache == 0; }

}  // namespace velmoran
