// The particle preview: the CPU particles of the point emitters drawn straight into the output as
// red dots with motion streaks, over the rendered smoke or alone on a cleared output; and the two
// small operations around it.
#pragma once

#include <concepts>

#include "platform/ae/api/pf_pixels.h"
#include "src/ae/particles/particle_sim.h"
#include "src/ae/records/scene_records.h"

namespace smoke {

// Each point as a dot of radius ⌊dotRadius + 0.5⌋ (whole pixels), with a streak fading in from
// position - streakLength * velocity to the point; cloud order, no depth test. The densities of
// the cloud are the opacities.
void drawParticlePreview(PF_EffectWorld* out, PF_PixelFormat pixelFormat, const CamData& cam, unsigned compWidth,
                         unsigned compHeight, const particle::PointCloud& cloud, float streakLength, float dotRadius);

// Zero bytes over every row: transparent black in every pixel format.
void clearOutputTransparent(PF_EffectWorld* out);

template <typename Session>
concept PointEmitterSession = requires(Session& s) {
  { s.points[0].active } -> std::convertible_to<bool>;
};

// Switches off the point emitter of slot 0 .. 3 (other slots: nothing). The caller holds the
// engine lock, as every writer of the session does.
template <PointEmitterSession Session>
void clearParticleEmitter(Session& session, int slot) {
  if (slot < 0 || slot > 3) return;
  session.points[slot].active = false;
}

}  // namespace smoke
