#include "src/ae/frames/bake_feed.h"

#include <algorithm>

#include "src/ae/frames/render_feeds.h"
#include "src/ae/scene/vdb_feed.h"

namespace velmoran {

void feedBakeFrame(smoke::FlowSession& session, PF_InData* in, const PreRenderData& d,
                   const smoke::SmokeParams* previous, int32_t frameStep) {
  const smoke::SmokeParams& p = d.params;
  const float dt = smoke::meshMotionDt(in->time_step, in->time_scale);
  smoke::feedMeshEmitters(session, p, p.modelTime, d.frame, &d.emitterModels, dt);
  for (int k = 0; k < 4; ++k) smoke::feedVdbSlot(session, p.emitters[k], k, d.frame);
  smoke::feedMeshColliders(session, p, p.modelTime, d.frame, &d.colliderModels, dt);
  smoke::updateColliderVelocities(session, d.frame, p, previous, dt, in, frameStep);
  // A bake is never a draft: a live draft before it may have lowered the scale.
  session.renderScale = 1.0f;
  const unsigned w = static_cast<unsigned>(std::max(in->width, 0)), h = static_cast<unsigned>(std::max(in->height, 0));
  smoke::setupMeshHoldoutFrame(session, p, d.emitterModels, d.colliderModels, d.cam, w, h, in->width, in->height,
                               p.modelTime);
}

}  // namespace velmoran
