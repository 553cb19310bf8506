// A frame's inputs and request from its pre-render data, what the live session takes before the
// frame is simulated, and asking the host whether the user cancelled.
#include "src/ae/frames/frame_feed.h"

#include <algorithm>
#include <cstring>

#include "src/ae/diagnostics/logger.h"
#include "src/ae/engine/fire_glow.h"
#include "src/ae/frames/render_switches.h"
#include "src/ae/frames/sim_hash.h"
#include "src/ae/scene/vdb_feed.h"

namespace velmoran {

// Builds a frame's inputs and request from its pre-render data, and loads a session with what it
// needs before that frame is simulated. frameInputsOf copies the data into a self-contained record
// and applies the draft limits. frameRequestOf then stores the addresses of that record's
// parameters, camera and lights, so it needs the finished record. feedFrameInputs works apart from
// both, on the session itself, and askAbort holds no state.
FrameInputs frameInputsOf(const PreRenderData* pre, const DraftDecision& draft) {
  FrameInputs fi;
  if (pre) {
    fi.frame = pre->frame;
    fi.params = pre->params;
    fi.cam = pre->cam;
    fi.lights = pre->lights;
    fi.simHash = pre->simHash;
    fi.camHash = pre->camHash;
    if (pre->frustumValid) {
      // Copies 24 floats, six planes of four; hasPlanes is what later tells a real set from the
      // zeros left by default.
      std::memcpy(fi.planes, &pre->frustum, sizeof fi.planes);
      fi.hasPlanes = true;
    }
  } else {
    fi.params = smoke::defaultParams();
    smoke::GpuLight ambient{};
    ambient.ti_fs_fd[0] = float(smoke::kLightAmbient);
    ambient.ti_fs_fd[1] = 0.5f;
    ambient.col_co[0] = ambient.col_co[1] = ambient.col_co[2] = 1.0f;
    fi.lights.push_back(ambient);
    fi.simHash = smoke::hashSimParams(fi.params);
  }
  if (draft.draft) {
    // The limits only coarsen: if the draft's shadow quality were 2, a setting of 4 would drop to
    // 2 and a setting of 1 would stay. simHash was taken before this, so a draft keeps the
    // simulation identity of the full-quality frame.
    fi.params.shadowQuality = std::min(fi.params.shadowQuality, draftShadowQuality());
    fi.params.raymarchStepSize = std::max(fi.params.raymarchStepSize, draftStepFraction());
    VELMORAN_LOG(debug) << "[CAMDRAFT] f=" << fi.frame << (draft.moving ? " moving" : " fast-preview")
                        << " -> draft (shadowQ=" << fi.params.shadowQuality
                        << " stepFrac=" << fi.params.raymarchStepSize << " resScale=" << kDraftResScale() << ")";
  }
  return fi;
}

smoke::FrameRequest frameRequestOf(smoke::FlowSession* session, PF_InData* in, const FrameInputs& inputs,
                                   int outputHeight) {
  smoke::FrameRequest request;
  request.session = session;
  request.params = &inputs.params;
  request.camera = &inputs.cam;
  request.lights = &inputs.lights;
  request.frame = inputs.frame;
  request.simHash = inputs.simHash;
  request.timeStep = in->time_step;
  request.timeScale = int(in->time_scale);
  const float* planes = inputs.hasPlanes ? inputs.planes : nullptr;
  // The margin is a percentage of the height: 10 at a height of 1080 gives 108.
  request.clip = smoke::frameClip(planes, inputs.params.cullingMargin / 100.0f * float(outputHeight));
  return request;
}

void feedFrameInputs(smoke::FlowSession& session, PF_InData* in, const smoke::SmokeParams& p, int32_t frame,
                     const smoke::SlotModels* emitters, const smoke::SlotModels* colliders,
                     const smoke::SmokeParams* previous, int32_t frameStep) {
  const float dt = smoke::meshMotionDt(in->time_step, in->time_scale);
  smoke::feedMeshEmitters(session, p, p.modelTime, frame, emitters, dt);
  // Derived once from this frame's parameters and shared by the four slots below.
  const smoke::FireLook look = smoke::fireLook(smoke::buildFlowParams(p, in->time_step, int(in->time_scale)));
  for (int k = 0; k < 4; ++k) smoke::feedVdbSlot(session, p.emitters[k], k, frame, &look);
  smoke::feedMeshColliders(session, p, p.modelTime, frame, colliders, dt);
  smoke::updateColliderVelocities(session, frame, p, previous, dt, in, frameStep);
}

PF_Err askAbort(PF_InData* in) { return in && in->inter.abort ? in->inter.abort(in->effect_ref) : PF_Err_NONE; }

}  // namespace velmoran
