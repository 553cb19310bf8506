// Feeding a baked frame the render path's own inputs, and starting its step.
#include "src/ae/frames/bake_feed.h"

#include <algorithm>

#include "src/ae/frames/frame_feed.h"
#include "src/ae/frames/render_feeds.h"

namespace velmoran {

void feedBakeFrame(smoke::FlowSession& session, PF_InData* in, const PreRenderData& d,
                   const smoke::SmokeParams* previous, int32_t frameStep) {
  const smoke::SmokeParams& p = d.params;
  feedFrameInputs(session, in, p, d.frame, &d.emitterModels, &d.colliderModels, previous, frameStep);
  // A bake is never a draft: a live draft before it may have lowered the scale.
  session.renderScale = 1.0f;
  const unsigned w = static_cast<unsigned>(std::max(in->width, 0)), h = static_cast<unsigned>(std::max(in->height, 0));
  smoke::setupMeshHoldoutFrame(session, p, d.emitterModels, d.colliderModels, d.cam, w, h, in->width, in->height,
                               p.modelTime);
}

void startBakeFrame(smoke::FlowEngine& engine, smoke::FlowSession& session, int32_t frame,
                    const smoke::ParamsAtFrame& paramsAt) {
  const bool pure = smoke::resolve::lastPurePlaybackFrame(frame, paramsAt) == frame;
  session.skipCatchUp = pure;
  if (pure) engine.resetForFreshStart(&session);
}

}  // namespace velmoran
