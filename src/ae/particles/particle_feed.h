// The particle emitter feed: brings an emitter slot's CPU particle simulation to the frame's
// time in whole steps from time 0 and hands its point cloud to the slot's point emitter record.
//
// smoke::fillParticleEmitter works on the simulation session: it needs the session's four
// `particles`, its four `points`, `gridGeneration` and the statistics `maxPointWidth`,
// `voxelsPerPoint` and `particleSizeRange`. The work itself is done per slot by
// smoke::fillParticleSlot, on the calling thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <vector>

#include "solver/emitters/FlowEmitterPointParams.h"
#include "src/ae/particles/particle_sim.h"

namespace smoke {

// The point emitter of one emitter slot, fed from the slot's CPU particles. `params` points into
// the arrays below; `pointsVersion` is bumped whenever they change. Like the rest of a new
// session, `params` starts zero-filled; it is read only while `active`.
struct PointInstance {
  FlowEmitterPointParams params{};
  bool active = false;
  std::vector<FlowFloat3> pointPositionData;
  std::vector<float> pointWidthData;
  std::vector<FlowFloat3> pointVelocityData;
  std::vector<float> pointSmokeData;
  std::vector<float> pointTemperatureData;
  std::vector<float> pointFuelData;
  std::vector<FlowFloat3> pointColorData;  // not written or read by the particle feed
  uint64_t pointsVersion = 0;
  // Cache key of the last fill.
  int64_t cachedGridGeneration = -1;
  double cachedTime = -1.0;
  bool cachedFuelFromParticles = false;
  float cachedFuelAmount = 0.0f;
  float cachedInitialDensity = 0.0f;
};

// Everything a feed call is asked to do, besides the slot.
struct ParticleFeedRequest {
  particle::EmitterParams params;
  particle::Transform transform;
  particle::Vec3 emitterVelocity{0.0f, 0.0f, 0.0f};
  double time = 0.0;
  float dt = 0.0f;
  float smokeCoupleRate = 0.0f;
  float temperatureCoupleRate = 0.0f;
  float velocityCoupleRate = 0.0f;
  float cellSize = 0.0f;
  bool fuelFromParticles = false;
  float fuelAmount = 0.0f;
  float fuelCoupleRate = 0.0f;
};

// The session statistics a fill writes (left as they are on a cache hit or without points).
struct ParticleFeedStats {
  float maxPointWidth = 0.0f;
  uint32_t voxelsPerPoint = 0;
  float particleSizeRange[2] = {0.0f, 0.0f};
};

constexpr int kParticleSlotCount = 4;
constexpr int kMaxFeedSteps = 200000;
constexpr uint64_t kPointVoxelBudget = 4000000;
// Point emitter luids of the four slots: each slot keeps its own GPU-side point state.
constexpr uint64_t kPointEmitterLuidBase = 300;

// Samples per point for the largest point width W at cell size `cellSize` over n points:
// 8 for points of at most 1.5 cells, else the voxels of the point's (2·ceil(W/cell)+1)³ cube,
// capped at max(4000000 / n, 64) and 32768. Ratios so large that the cube overflows give 9.
uint32_t particleVoxelsPerPoint(float maxWidth, float cellSize, uint64_t pointCount);
// Sub-steps that keep the fastest point within about one cell (or 0.75 of the widest point)
// per sub-step: ceil(dt·V / max(cell, 0.75·W)) clamped to 1..6.
uint32_t particleSubSteps(float dt, float maxSpeed, float cellSize, float maxWidth);

// Brings `sim` to request.time and fills `point` (slot 0..3, which also names the fuel
// channel and the luid). Returns the number of simulation steps taken.
int fillParticleSlot(particle::ParticleSim& sim, PointInstance& point, ParticleFeedStats& stats,
                     uint64_t gridGeneration, int slot, const ParticleFeedRequest& request);

template <typename Session>
concept ParticleFeedSession = requires(Session& s) {
  { s.particles[0] } -> std::same_as<particle::ParticleSim&>;
  { s.points[0] } -> std::same_as<PointInstance&>;
  { s.gridGeneration } -> std::convertible_to<uint64_t>;
  s.maxPointWidth = 0.0f;
  s.voxelsPerPoint = 0u;
  s.particleSizeRange[1] = 0.0f;
};

// Brings slot `slot` (0 to 3; other values do nothing) of the session to `time` and fills its
// point emitter record. Returns the number of simulation steps taken.
template <ParticleFeedSession Session>
int fillParticleEmitter(Session& session, int slot, const particle::EmitterParams& params,
                        const particle::Transform& transform, particle::Vec3 emitterVelocity, double time, float dt,
                        float smokeCoupleRate, float temperatureCoupleRate, float velocityCoupleRate,
                        float cellSize, bool fuelFromParticles, float fuelAmount, float fuelCoupleRate) {
  if (slot < 0 || slot >= kParticleSlotCount) {
    return 0;
  }
  const ParticleFeedRequest request{params,        transform,          emitterVelocity,       time,
                                    dt,            smokeCoupleRate,    temperatureCoupleRate, velocityCoupleRate,
                                    cellSize,      fuelFromParticles,  fuelAmount,            fuelCoupleRate};
  ParticleFeedStats stats{session.maxPointWidth, session.voxelsPerPoint,
                          {session.particleSizeRange[0], session.particleSizeRange[1]}};
  const int steps = fillParticleSlot(session.particles[slot], session.points[slot], stats,
                                     static_cast<uint64_t>(session.gridGeneration), slot, request);
  session.maxPointWidth = stats.maxPointWidth;
  session.voxelsPerPoint = stats.voxelsPerPoint;
  session.particleSizeRange[0] = stats.particleSizeRange[0];
  session.particleSizeRange[1] = stats.particleSizeRange[1];
  return steps;
}

}  // namespace smoke
