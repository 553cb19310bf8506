// Stepping a slot's particles to the frame's time and filling its point emitter record.
#include "src/ae/particles/particle_feed.h"

#include <algorithm>
#include <cmath>

namespace smoke {

namespace {

// Turns one slot's simulated particles into a filled point record. fillParticleSlot first steps or
// restarts the simulation, then takes one of three paths: a cache hit refreshes the couple rates,
// an empty cloud disables the record, and otherwise the arrays and the record are rebuilt. A
// rebuild runs copyCloud, derives sampling from the largest width and speed it found, and ends in
// fillRecord. That order matters, because resizing an array can move its storage and the version
// must be raised before the record takes it.
constexpr float kDefaultDt = 1.0f / 24.0f;
constexpr float kDefaultCellSize = 10.0f;
constexpr uint32_t kMaxVoxelsPerPoint = 32768;
constexpr uint32_t kMinVoxelCap = 64;
constexpr uint32_t kMaxSubSteps = 6;
// Up to this ratio g = 2·ceil(r) + 1 cubes within 64 signed bits.
constexpr double kMaxCubeRatio = 1048575.0;

bool arraysHold(const PointInstance& p, size_t n) {
  return p.pointPositionData.size() == n && p.pointWidthData.size() == n && p.pointVelocityData.size() == n &&
         p.pointSmokeData.size() == n && p.pointTemperatureData.size() == n && p.pointFuelData.size() == n;
}

// Without particle fuel the fuel array carries density times slot, so it is coupled at the smoke
// rate; a different rate would shift the fuel to smoke ratio that identifies the slot.
void writeCoupleRates(FlowEmitterPointParams& p, const ParticleFeedRequest& r) {
  p.coupleRateSmoke = r.smokeCoupleRate;
  p.coupleRateTemperature = r.temperatureCoupleRate;
  p.coupleRateVelocity = r.velocityCoupleRate;
  p.coupleRateFuel = r.fuelFromParticles ? r.fuelCoupleRate : r.smokeCoupleRate;
}

// Overwriting params also drops its pointers into the emptied arrays. The cache key stays as it
// was, but active = false already rules out a cache hit.
void clearPoints(PointInstance& point, int slot) {
  point.pointPositionData.clear();
  point.pointWidthData.clear();
  point.pointVelocityData.clear();
  point.pointSmokeData.clear();
  point.pointTemperatureData.clear();
  point.pointFuelData.clear();
  ++point.pointsVersion;
  point.params = FlowEmitterPointParams_default;
  point.params.luid = kPointEmitterLuidBase + static_cast<uint64_t>(slot);
  point.params.enabled = 0u;
  point.active = false;
}

// Copies the cloud into the point arrays; returns the largest width and speed.
void copyCloud(const particle::PointCloud& cloud, PointInstance& point, int slot, const ParticleFeedRequest& r,
               float& maxWidth, float& maxSpeed) {
  const size_t n = cloud.positions.size();
  point.pointPositionData.resize(n);
  point.pointWidthData.resize(n);
  point.pointVelocityData.resize(n);
  point.pointSmokeData.resize(n);
  point.pointTemperatureData.resize(n);
  point.pointFuelData.resize(n);
  const float initialDensity = r.params.density;
  maxWidth = 0.0f;
  maxSpeed = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    const particle::Vec3 pos = cloud.positions[i];
    const particle::Vec3 vel = cloud.velocities[i];
    const float density = cloud.densities[i];
    point.pointPositionData[i] = {pos.x, pos.y, pos.z};
    point.pointWidthData[i] = cloud.sizes[i];
    point.pointVelocityData[i] = {vel.x, vel.y, vel.z};
    point.pointSmokeData[i] = density;
    point.pointTemperatureData[i] = cloud.temperatures[i];
    if (r.fuelFromParticles) {
      // Fuel fades along with the particle: amount 0.8, initial density 2 and current density 1
      // give 0.4. A near-zero initial density gives 0 instead of a division by zero.
      point.pointFuelData[i] = initialDensity <= 1e-6f ? 0.0f : r.fuelAmount * density / initialDensity;
    } else {
      // fuel ÷ smoke identifies the slot.
      point.pointFuelData[i] = density * static_cast<float>(slot);
    }
    maxWidth = std::max(maxWidth, cloud.sizes[i]);
    maxSpeed = std::max(maxSpeed, std::sqrt(vel.x * vel.x + vel.y * vel.y + vel.z * vel.z));
  }
  ++point.pointsVersion;
}

// Points one versioned array field of the record at the instance's array.
template <typename T>
void pointAt(const T*& data, FlowUint64& count, FlowUint64& version, const std::vector<T>& array, uint64_t n,
             uint64_t v) {
  // The record only borrows this pointer, so after any resize of the array it has to be set again
  // before the record is used.
  data = array.data();
  count = n;
  version = v;
}

void fillRecord(PointInstance& point, int slot, uint64_t n, uint32_t subSteps, uint32_t voxels,
                const ParticleFeedRequest& r) {
  FlowEmitterPointParams& p = point.params;
  p = FlowEmitterPointParams_default;
  p.luid = kPointEmitterLuidBase + static_cast<uint64_t>(slot);
  p.enabled = 1u;
  p.localToWorld = FlowFloat4x4_identity;
  p.localToWorldVelocity = FlowFloat4x4_identity;
  p.velocityIsWorldSpace = 1u;
  p.numSubSteps = subSteps;
  p.allocateMask = 1u;
  p.widthScale = 1.0f;
  p.voxelsPerPoint = voxels;
  writeCoupleRates(p, r);
  const uint64_t v = point.pointsVersion;
  pointAt(p.pointPositions, p.pointPositionsCount, p.pointPositionsVersion, point.pointPositionData, n, v);
  pointAt(p.pointWidths, p.pointWidthsCount, p.pointWidthsVersion, point.pointWidthData, n, v);
  pointAt(p.pointVelocities, p.pointVelocitiesCount, p.pointVelocitiesVersion, point.pointVelocityData, n, v);
  pointAt(p.pointSmokes, p.pointSmokesCount, p.pointSmokesVersion, point.pointSmokeData, n, v);
  pointAt(p.pointTemperatures, p.pointTemperaturesCount, p.pointTemperaturesVersion, point.pointTemperatureData, n,
          v);
  pointAt(p.pointFuels, p.pointFuelsCount, p.pointFuelsVersion, point.pointFuelData, n, v);
}

}  // namespace

uint32_t particleVoxelsPerPoint(float maxWidth, float cellSize, uint64_t pointCount) {
  const float r = maxWidth / cellSize;
  if (!(r > 1.5f)) {
    return 8;  // also a ratio that is not a number
  }
  // Tested before the cast below, so an infinite or huge ratio never reaches the integer
  // conversion.
  if (!(r <= kMaxCubeRatio)) {
    return 9;
  }
  const int64_t g = 2 * static_cast<int64_t>(std::ceil(r)) + 1;
  const int64_t cube = g * g * g;
  // The budget is shared by all points, but the floor of 64 wins over it: 1000000 points would get
  // 4 each and are raised to 64. Width 8 at cell size 2 gives g = 9 and a cube of 729; with 10000
  // points the cap of 400 decides.
  const int64_t cap = std::max<int64_t>(static_cast<int64_t>(kPointVoxelBudget / std::max<uint64_t>(pointCount, 1)),
                                        kMinVoxelCap);
  return static_cast<uint32_t>(std::min({cube, cap, static_cast<int64_t>(kMaxVoxelsPerPoint)}));
}

uint32_t particleSubSteps(float dt, float maxSpeed, float cellSize, float maxWidth) {
  // With dt 0.5, speed 50, cell 10 and width 8 the divisor is max(10, 6), so 2.5 rounds up to 3
  // sub-steps.
  const float steps = std::ceil(dt * maxSpeed / std::max(cellSize, 0.75f * maxWidth));
  if (!(steps >= 1.0f)) {
    return 1;
  }
  // The comparison comes before the cast, so a huge or infinite step count becomes 6 without an
  // out-of-range conversion.
  return steps >= static_cast<float>(kMaxSubSteps) ? kMaxSubSteps : static_cast<uint32_t>(steps);
}

int fillParticleSlot(particle::ParticleSim& sim, PointInstance& point, ParticleFeedStats& stats,
                     uint64_t gridGeneration, int slot, const ParticleFeedRequest& r) {
  if (slot < 0 || slot >= kParticleSlotCount) {
    return 0;
  }
  // Bring the simulation to the requested time in whole steps from time 0.
  double t = std::max(sim.lastTime, 0.0);
  // The simulation cannot run backwards, so an earlier time is reached by replaying from 0. The
  // tolerance keeps rounding in the summed step times from forcing a replay.
  if (r.time + 1e-6 < t) {
    sim.reset();
    t = 0.0;
  }
  const float dt = r.dt <= 0.0f ? kDefaultDt : r.dt;
  int steps = 0;
  // Half a step of slack lands on the nearest whole step: with dt 0.5 a request for 1.2 stops at
  // 1.0, since 1.25 is already past it. If the step limit ends the loop, the next call goes on
  // from sim.lastTime.
  while (t + dt / 2.0 < r.time && steps < kMaxFeedSteps) {
    sim.step(dt, t, r.params, r.transform, r.emitterVelocity);
    t = std::max(sim.lastTime, 0.0);
    ++steps;
  }
  const bool stepped = steps > 0;

  const size_t n = sim.cloud.positions.size();
  // Both sampling functions use the cell size as a scale, so zero, negative and tiny sizes are
  // replaced before they can blow up the ratio.
  const float cellSize = r.cellSize <= 0.1f ? kDefaultCellSize : r.cellSize;

  // Nothing moved and nothing the arrays depend on changed: keep them, follow only the rates.
  if (!stepped && point.active && point.cachedGridGeneration == static_cast<int64_t>(gridGeneration) &&
      point.cachedTime == t && point.cachedFuelFromParticles == r.fuelFromParticles &&
      point.cachedFuelAmount == r.fuelAmount && point.cachedInitialDensity == r.params.density && n > 0 &&
      arraysHold(point, n)) {
    writeCoupleRates(point.params, r);
    return steps;
  }
  if (n == 0) {
    clearPoints(point, slot);
    return steps;
  }

  float maxWidth = 0.0f;
  float maxSpeed = 0.0f;
  copyCloud(sim.cloud, point, slot, r, maxWidth, maxSpeed);
  const uint32_t voxels = particleVoxelsPerPoint(maxWidth, cellSize, n);
  const uint32_t subSteps = particleSubSteps(dt, maxSpeed, cellSize, maxWidth);

  stats.maxPointWidth = maxWidth;
  stats.voxelsPerPoint = voxels;
  // These are the configured birth sizes, whereas maxPointWidth is measured on the cloud after the
  // size ramp and splitting.
  stats.particleSizeRange[0] = r.params.sizeMin;
  stats.particleSizeRange[1] = r.params.sizeMax;

  fillRecord(point, slot, n, subSteps, voxels, r);

  point.cachedGridGeneration = static_cast<int64_t>(gridGeneration);
  // Stores the time reached, not the time requested, so requests that round to the same step can
  // still match.
  point.cachedTime = t;
  point.cachedFuelFromParticles = r.fuelFromParticles;
  point.cachedFuelAmount = r.fuelAmount;
  point.cachedInitialDensity = r.params.density;
  point.active = true;
  return steps;
}

}  // namespace smoke
