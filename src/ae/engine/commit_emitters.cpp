// Commit steps for the emitters: sphere and box records of the primitive emitter blocks, the
// particle feed of the point emitters and the particle statistics.
#include <algorithm>
#include <cmath>

#include "src/ae/engine/commit.h"
#include "src/ae/engine/emitter_frames.h"
#include "src/helpers/ms_clock.h"

namespace smoke {
namespace {

bool emitsAsPrimitive(const FlowEngineParams& params, int k, double t) {
  const FlowEngineParams::Emitter& b = params.emitters[k];
  const int m = params.emitterCount > 1 ? params.emitterCount : 1;
  return k < m && b.active && b.isMesh == 0 && b.isVdb == 0 && !b.particlesActive && burstOpen(b, t);
}

// What spheres and boxes share: the emitted values and their coupling rates.
template <class Record>
void fillEmission(Record& r, const FlowEngineParams& params, const FlowEngineParams::Emitter& b) {
  const bool fire = params.fireEnabled && b.fireMode != 0;
  const bool fireOnly = params.fireEnabled && b.fireMode == 1;
  const float s = fireOnly ? 0.0f : b.smoke;
  r.enabled = 1;
  r.allocationScale = 1.0f;
  r.divergence = 0.0f;
  r.temperature = b.temperature;
  r.fuel = fire ? params.fuelAmount : 0.0f;
  r.smoke = s;
  // The burn channel carries smoke times the source slot: the renderer tells emitters apart by it.
  r.burn = s * float(b.sourceSlot);
  r.coupleRateVelocity = b.velocityStrength;
  r.coupleRateDivergence = 0.0f;
  r.coupleRateTemperature = b.temperatureStrength;
  r.coupleRateFuel = fire ? params.fuelInjectionSpeed : 0.0f;
  r.coupleRateBurn = b.smokeStrength;
  r.coupleRateSmoke = b.smokeStrength;
  r.multisample = 0;
}

// The block's place at fraction f of its path through the frame, exactly its position at 1 and
// its previous position at 0 (or anywhere, when it did not move).
FlowFloat3 alongPath(const FlowEngineParams::Emitter& b, float f) {
  if (f >= 1.0f) return {b.position[0], b.position[1], b.position[2]};
  return {b.prevPosition[0] + f * (b.position[0] - b.prevPosition[0]),
          b.prevPosition[1] + f * (b.position[1] - b.prevPosition[1]),
          b.prevPosition[2] + f * (b.position[2] - b.prevPosition[2])};
}

// Motion sub-steps for a sweep of `distance`: each moves the sphere at most one density cell and
// at most half its radius, so the swept spheres merge into one trail; the operator takes 32 at most.
FlowUint sweepSubSteps(float distance, float radius, float cellSize) {
  float spacing = 0.5f * radius;
  if (cellSize > 0.0f && cellSize < spacing) spacing = cellSize;
  if (!(spacing > 0.0f) || !(distance > spacing)) return 1u;
  return FlowUint(std::min(32.0f, std::ceil(distance / spacing)));
}

void fillSphere(FlowEmitterSphereParams& r, const FlowEngineParams& params, const FlowEngineParams::Emitter& b,
                MotionSpan motion) {
  fillEmission(r, params, b);
  const RotationBasis rot = rotationBasis(b.rotation);
  r.localToWorldVelocity = sphereFrame(rot);
  r.radius = b.extent[0];
  r.radiusIsWorldSpace = 1;
  // The substep's own stretch of the path, named in full: the operator's memory of the last call
  // is stale after a restored snapshot or a rebuilt grid.
  r.position = alongPath(b, motion.to);
  r.previousPosition = alongPath(b, motion.from);
  r.sweepFromPreviousPosition = 1;
  const FlowFloat3 d{r.position.x - r.previousPosition.x, r.position.y - r.previousPosition.y,
                     r.position.z - r.previousPosition.z};
  r.numSubSteps = sweepSubSteps(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), r.radius, params.densityCellSize);
  const bool moving = b.motionVelocity[0] != 0.0f || b.motionVelocity[1] != 0.0f || b.motionVelocity[2] != 0.0f;
  if (!moving) {
    r.velocity = {b.velocity[0], b.velocity[1], b.velocity[2]};
    r.velocityIsWorldSpace = b.velocityIgnoresRotation != 0 ? 1u : 0u;
    return;
  }
  const FlowFloat3 v = b.velocityIgnoresRotation != 0 ? FlowFloat3{b.velocity[0], b.velocity[1], b.velocity[2]}
                                                      : rotate(rot, b.velocity);
  r.velocity = {b.motionVelocity[0] + v.x, b.motionVelocity[1] + v.y, b.motionVelocity[2] + v.z};
  r.velocityIsWorldSpace = 1;
}

void fillBox(FlowEmitterBoxParams& r, const FlowEngineParams& params, const FlowEngineParams::Emitter& b) {
  fillEmission(r, params, b);
  const FlowFloat4x4 frame = boxFrame(rotationBasis(b.rotation));
  r.localToWorld = frame;
  r.localToWorldVelocity = frame;
  // The centre in the box frame, so that the frame carries it back to the block's position.
  r.position = rowVectorTimes(b.position, frame);
  r.halfSize = {b.extent[0], b.extent[1], b.extent[2]};
  r.velocity = {b.velocity[0], b.velocity[1], b.velocity[2]};
  r.velocityIsWorldSpace = b.velocityIgnoresRotation != 0 ? 1u : 0u;
}

}  // namespace

bool burstOpen(const FlowEngineParams::Emitter& b, double t) {
  if (b.burstDuration <= 0.0f) return true;
  double u = t - double(b.burstStart);
  if (u < 0.0) return false;
  if (b.burstLoop != 0) {
    const double period = double(b.burstInterval > 0.0f ? b.burstInterval : 0.0f) + double(b.burstDuration);
    u = period <= 1e-6 ? 0.0 : std::fmod(u, period);
  }
  return u < double(b.burstDuration);
}

MotionSpan substepMotion(int substepIndex, int substepCount) {
  if (substepCount < 1) return {};
  return {float(substepIndex) / float(substepCount), float(substepIndex + 1) / float(substepCount)};
}

void commitPrimitiveEmitters(FlowSession& session, const FlowEngineParams& params, double t, MotionSpan motion) {
  for (int k = 0; k < 4; ++k) {
    const FlowEngineParams::Emitter& b = params.emitters[k];
    const bool emits = emitsAsPrimitive(params, k, t);
    if (emits && b.isSphere == 1) {
      fillSphere(session.spheres[k], params, b, motion);
      session.boxes[k].enabled = 0;
    } else if (emits) {
      fillBox(session.boxes[k], params, b);
      session.spheres[k].enabled = 0;
    } else {
      session.spheres[k].enabled = 0;
      session.boxes[k].enabled = 0;
    }
  }
}

void commitPointEmitters(FlowSession& session, const FlowEngineParams& params, double absoluteSimTime) {
  for (PointInstance& p : session.points) p.active = false;
  const auto start = velmoran::MsClock::now();
  const double frameTime = double(params.substeps > 1 ? params.substeps : 1) * double(params.substepDt);
  for (int k = 0; k < 4; ++k) {
    const FlowEngineParams::Emitter& b = params.emitters[k];
    if (k > 0 && k >= params.emitterCount) break;
    if (!b.active || !b.particlesActive || b.sourceSlot >= 4) continue;
    particle::Transform transform;
    transform.origin = {b.position[0], b.position[1], b.position[2]};
    particle::Vec3 velocity{0.0f, 0.0f, 0.0f};
    if (frameTime > 1e-9) {
      velocity = {float((b.position[0] - b.prevPosition[0]) / frameTime),
                  float((b.position[1] - b.prevPosition[1]) / frameTime),
                  float((b.position[2] - b.prevPosition[2]) / frameTime)};
    }
    fillParticleEmitter(session, b.sourceSlot, b.particles, transform, velocity, absoluteSimTime - frameTime,
                        params.substepDt, b.smokeStrength, b.temperatureStrength, b.velocityStrength,
                        params.densityCellSize, params.fireEnabled, params.fuelAmount, params.fuelInjectionSpeed);
  }
  // Statistics of this feed.
  uint64_t particles = 0, points = 0;
  for (const particle::ParticleSim& sim : session.particles) particles += sim.liveParticles.size();
  for (const PointInstance& p : session.points)
    if (p.active) points += p.params.pointPositionsCount;
  session.particleCount = uint32_t(particles);
  session.emittedPointCount = uint32_t(points);
  if (points != 0)
    session.particleStepMs = velmoran::msSince(start);
}

}  // namespace smoke
