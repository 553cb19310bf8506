// Building a frame's request from what the render call knows, feeding the session's inputs,
// and asking the host whether the user cancelled.
#include "src/ae/frames/frame_feed.h"

#include "src/ae/engine/fire_glow.h"
#include "src/ae/scene/vdb_feed.h"

namespace velmoran {

smoke::FrameRequest frameRequestOf(smoke::FlowSession* session, PF_InData* in, const smoke::SmokeParams& params,
                                   const CamData& camera, const std::vector<smoke::GpuLight>& lights, int32_t frame,
                                   uint64_t simHash, const float* planes, int outputHeight) {
  smoke::FrameRequest request;
  request.session = session;
  request.params = &params;
  request.camera = &camera;
  request.lights = &lights;
  request.frame = frame;
  request.simHash = simHash;
  request.timeStep = in->time_step;
  request.timeScale = int(in->time_scale);
  request.clip = smoke::frameClip(planes, params.cullingMargin / 100.0f * float(outputHeight));
  return request;
}

void feedFrameInputs(smoke::FlowSession& session, PF_InData* in, const smoke::SmokeParams& p, int32_t frame,
                     const smoke::SlotModels* emitters, const smoke::SlotModels* colliders,
                     const smoke::SmokeParams* previous, int32_t frameStep) {
  const float dt = smoke::meshMotionDt(in->time_step, in->time_scale);
  smoke::feedMeshEmitters(session, p, p.modelTime, frame, emitters, dt);
  const smoke::FireLook look = smoke::fireLook(smoke::buildFlowParams(p, in->time_step, int(in->time_scale)));
  for (int k = 0; k < 4; ++k) smoke::feedVdbSlot(session, p.emitters[k], k, frame, &look);
  smoke::feedMeshColliders(session, p, p.modelTime, frame, colliders, dt);
  smoke::updateColliderVelocities(session, frame, p, previous, dt, in, frameStep);
}

PF_Err askAbort(PF_InData* in) { return in && in->inter.abort ? in->inter.abort(in->effect_ref) : PF_Err_NONE; }

}  // namespace velmoran
