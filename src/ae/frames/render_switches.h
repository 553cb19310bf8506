// Settings of the render path read once per process from the environment: the quality of
// camera-move drafts and the switches that turn drafts and the snapshot cache off.
#pragma once

#include <cstdint>

#include "src/ae/params/smoke_params.h"

namespace velmoran {

// The draft settings, read once per process from the environment.
int32_t draftShadowQuality();
float draftStepFraction();
float kDraftResScale();
bool noCameraDraft();

// Parsers behind them, for any value text (null or empty: the default).
int32_t parseDraftShadowQuality(const char* text);
float parseDraftStepFraction(const char* text);
float parseDraftResScale(const char* text);

// "VELMORAN_NO_STATE_CACHE": no snapshot lookup, restore or store at all.
bool velmoranNoStateCache();
// The snapshot cache serves a render unless switched off for the process or for this frame.
bool snapshotCacheOn(const smoke::SmokeParams& params);

}  // namespace velmoran
