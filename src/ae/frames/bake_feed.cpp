#include "src/ae/frames/bake_feed.h"

#include <algorithm>

#include "src/ae/engine/fire_glow.h"
#include "src/ae/frames/render_feeds.h"
#include "src/ae/scene/vdb_feed.h"

namespace velmoran {

void feedBakeFrame(smoke::FlowSession& session, PF_InData* in, const PreRenderData& d,
                   const smoke::SmokeParams* previous, int32_t frameStep) {
  const smoke::SmokeParams& p = d.params;
  const float dt = smoke::meshMotionDt(in->time_step, in->time_scale);
  smoke::feedMeshEmitters(session, p, p.modelTime, d.frame, &d.emitterModels, dt);
  const smoke::FireGlowRange glow =
      smoke::fireGlowRange(smoke::buildFlowParams(p, in->time_step, static_cast<int>(in->time_scale)));
  for (int k = 0; k < 4; ++k) smoke::feedVdbSlot(session, p.emitters[k], k, d.frame, &glow);
  smoke::feedMeshColliders(session, p, p.modelTime, d.frame, &d.colliderModels, dt);
  smoke::updateColliderVelocities(session, d.frame, p, previous, dt, in, frameStep);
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
