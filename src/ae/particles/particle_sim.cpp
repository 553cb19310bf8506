// Births, motion, splitting, removal and the point cloud of the CPU particle system.
#include "src/ae/particles/particle_sim.h"

#include <algorithm>
#include <cmath>

namespace particle {

namespace {

// Advances a set of live particles and derives the point cloud from it. Each step runs in a fixed
// order: the burst, continuous births, motion of the older particles, splitting, removal of the
// dead, and the cloud rebuild. birth hashes birthCount with the seed, and localPosition and
// emissionDirection draw from that hash through separate streams. Births only append, which lets
// step tell old particles from new ones by index, so removal, which reorders the list, has to wait
// until motion is done. The two carries keep fractions of a particle from one step to the next.
constexpr float kPi = 3.14159265358979323846f;

// Stream constants: one per purpose, so the numbers of one birth are independent.
constexpr uint32_t kStreamBoxX = 0xDB7758E6u;
constexpr uint32_t kStreamBoxY = 0x7d40e2a9u;
constexpr uint32_t kStreamBoxZ = 0x1f986d78u;
constexpr uint32_t kStreamSphereAzimuth = 0x81D1F7CBu;
constexpr uint32_t kStreamSphereRadius = 0xF4AECDF5u;
constexpr uint32_t kStreamSphereHeight = 0x52554322u;
constexpr uint32_t kStreamFaceAxis = 0x96E65444u;
constexpr uint32_t kStreamFaceSide = 0x393FDE17u;
constexpr uint32_t kStreamConeAzimuth = 0x9D69503Bu;
constexpr uint32_t kStreamConeAngle = 0xB680C5D6u;
constexpr uint32_t kStreamSpeed = 0x58D84F99u;
constexpr uint32_t kStreamLifetime = 0x64bb823cu;
constexpr uint32_t kStreamSize = 0x06f30c8fu;

using velmoran::add;
using velmoran::cross;
using velmoran::length;
using velmoran::scale;
using velmoran::sub;

// Unit vector along a; (0, 1, 0) for a degenerate a.
Vec3 normalizeOrUp(Vec3 a) {
  const float len = length(a);
  // Written as a negated comparison so that a length that is not a number also gives the up
  // vector.
  if (!(len > 1e-8f)) {
    return {0.0f, 1.0f, 0.0f};
  }
  return scale(a, 1.0f / len);
}

// Applies the axes without the origin; birth adds the origin itself when it places a position.
Vec3 localDirection(const Transform& t, Vec3 d) {
  return add(add(scale(t.xAxis, d.x), scale(t.yAxis, d.y)), scale(t.zAxis, d.z));
}

// The random numbers of one birth: h is the birth's hash.
struct BirthRandom {
  uint32_t h;
  // Has no state, so asking twice for one stream returns the same number. Every new use needs its
  // own stream constant, and skipping a draw leaves the others unchanged.
  float operator()(uint32_t stream) const { return unitFloat(mixBits(h ^ stream)); }
};

Vec3 localPosition(const EmitterParams& p, const BirthRandom& rnd) {
  const bool surface = p.surfaceOnly != 0;
  if (p.shape == kShapeSphere) {
    const float phi = 2.0f * kPi * rnd(kStreamSphereAzimuth);
    const float z = 2.0f * rnd(kStreamSphereHeight) - 1.0f;
    // The cube root spreads births evenly through the volume: half the radius encloses an eighth
    // of the ball, and a draw of 0.125 gives exactly 0.5. A uniform z does the same for the
    // sphere's surface.
    const float r = p.radius * (surface ? 1.0f : std::cbrt(rnd(kStreamSphereRadius)));
    const float ring = std::sqrt(std::max(0.0f, 1.0f - z * z));
    return {r * std::cos(phi) * ring, r * std::sin(phi) * ring, r * z};
  }
  if (p.shape == kShapeBox || p.shape == kShapeBoxVolume3 || p.shape == kShapeBoxVolume4) {
    Vec3 v{p.radius * (2.0f * rnd(kStreamBoxX) - 1.0f), p.halfExtentY * (2.0f * rnd(kStreamBoxY) - 1.0f),
           p.halfExtentZ * (2.0f * rnd(kStreamBoxZ) - 1.0f)};
    // Only kShapeBox honours surfaceOnly; the other two box shapes fill their volume regardless.
    // One coordinate of the point drawn inside is pushed onto a face, with the axis picked
    // regardless of face area.
    if (p.shape == kShapeBox && surface) {
      const int axis = static_cast<int>(std::floor(3.0f * rnd(kStreamFaceAxis))) % 3;
      const float side = rnd(kStreamFaceSide) < 0.5f ? -1.0f : 1.0f;
      if (axis == 0) {
        v.x = p.radius * side;
      } else if (axis == 1) {
        v.y = p.halfExtentY * side;
      } else {
        v.z = p.halfExtentZ * side;
      }
    }
    return v;
  }
  return {0.0f, 0.0f, 0.0f};
}

Vec3 emissionDirection(const EmitterParams& p, const Transform& t, const BirthRandom& rnd) {
  const Vec3 d = normalizeOrUp(localDirection(t, p.direction));
  const float alpha = p.coneAngle * kPi / 180.0f;
  if (!(alpha > 1e-4f)) {
    return d;
  }
  // The helper axis must not be nearly parallel to d, or the cross product would vanish and leave
  // no usable perpendicular.
  const Vec3 pAxis = std::fabs(d.x) < 0.9f ? normalizeOrUp(cross(d, {1.0f, 0.0f, 0.0f}))
                                           : normalizeOrUp(cross(d, {0.0f, 1.0f, 0.0f}));
  const Vec3 qAxis = cross(d, pAxis);
  // Drawing the cosine evenly, not the angle, spreads directions evenly over the cone's cap. At 60
  // degrees a draw of 0.5 gives a cosine of 0.75.
  const float cosTheta = 1.0f - rnd(kStreamConeAngle) * (1.0f - std::cos(alpha));
  const float sinTheta = std::sqrt(std::max(0.0f, 1.0f - cosTheta * cosTheta));
  const float psi = 2.0f * kPi * rnd(kStreamConeAzimuth);
  const Vec3 around = add(scale(pAxis, std::cos(psi)), scale(qAxis, std::sin(psi)));
  return normalizeOrUp(add(scale(d, cosTheta), scale(around, sinTheta)));
}

// Moves one particle over a span d at the step's noise offset.
void moveParticle(ParticleSim::Particle& q, float d, float noiseOffset, const EmitterParams& p) {
  q.velocity = add(q.velocity, scale(p.gravity, d));
  if (p.windCoupling > 0.0f) {
    // Capped at 1 so that a long step reaches the wind velocity but never overshoots it: a span of
    // 0.5 at coupling 4 would give 2.
    const float k = std::min(d * p.windCoupling, 1.0f);
    q.velocity = add(q.velocity, scale(sub(p.windVelocity, q.velocity), k));
  }
  if (p.drag > 0.0f) {
    // The floor at 0 stops the particle instead of reversing it: drag 3 over 0.5 would give a
    // factor of -0.5.
    q.velocity = scale(q.velocity, std::max(1.0f - p.drag * d, 0.0f));
  }
  if (p.turbulenceStrength != 0.0f) {
    const float f = p.turbulenceFrequency;
    // The offset is added to x alone, so the noise field slides along that axis as time passes.
    const Vec3 curl = curlNoise({q.position.x * f + noiseOffset, q.position.y * f, q.position.z * f});
    // Not scaled by d, so a particle born late in the step gets the same full kick as the others.
    q.velocity = add(q.velocity, scale(curl, p.turbulenceStrength));
  }
  // Uses the velocity just updated, so the forces of this span already act on its displacement.
  q.position = add(q.position, scale(q.velocity, d));
  q.age += d;
}

// Whole part of a non-negative count owed, saturated so the conversion cannot overflow.
uint64_t wholePart(double total) {
  if (!(total >= 1.0)) {
    return 0;
  }
  return total >= 9.0e18 ? 9000000000000000000ull : static_cast<uint64_t>(total);
}

float lifeCurve(float life, float exponent) {
  return exponent == 1.0f ? life : std::pow(life, exponent);
}

}  // namespace

void ParticleSim::reset() {
  liveParticles.clear();
  cloud.positions.clear();
  cloud.sizes.clear();
  cloud.velocities.clear();
  cloud.densities.clear();
  cloud.temperatures.clear();
  cloud.colors.clear();
  rateCarry = 0.0;
  splitCarry = 0.0;
  // Starting the count again makes a replay draw the same random numbers as the first run.
  birthCount = 0;
  burstDone = false;
  lastTime = -1.0;
}

void ParticleSim::birth(int count, const EmitterParams& params, const Transform& transform, Vec3 emitterVelocity) {
  for (int i = 0; i < count; ++i) {
    if (liveParticles.size() >= params.maxParticles) {
      return;
    }
    const BirthRandom rnd{birthHash(birthCount, params.seed)};
    // Counted only for births that happen, so attempts refused at the limit use up no random
    // numbers.
    ++birthCount;
    const Vec3 local = localPosition(params, rnd);
    const Vec3 direction = emissionDirection(params, transform, rnd);
    const float speed = params.speedMin + (params.speedMax - params.speedMin) * rnd(kStreamSpeed);
    Particle q{};
    q.position = add(transform.origin, localDirection(transform, local));
    q.velocity = add(scale(emitterVelocity, params.inheritVelocity), scale(direction, speed));
    q.age = 0.0f;
    q.lifetime = params.lifetimeMin + (params.lifetimeMax - params.lifetimeMin) * rnd(kStreamLifetime);
    q.size = params.sizeMin + (params.sizeMax - params.sizeMin) * rnd(kStreamSize);
    q.density = params.density;
    q.temperature = params.temperature;
    q.color = params.color;
    q.generation = 0;
    liveParticles.push_back(q);
  }
}

namespace {

// Children of the eligible (generation 0) particles: child j goes to eligible particle
// e·j/m, walking forward only, so a parent named twice in a row gets one child and the step
// makes no more.
void splitParticles(ParticleSim& sim, uint64_t owed, const EmitterParams& p) {
  std::vector<ParticleSim::Particle>& live = sim.liveParticles;
  uint64_t eligible = 0;
  for (const ParticleSim::Particle& q : live) {
    eligible += q.generation == 0 ? 1 : 0;
  }
  if (eligible == 0) {
    return;
  }
  // Any m above e names particle 0 twice, exactly like m = e + 1; capping keeps e·j in range.
  const uint64_t m = std::min<uint64_t>(owed, eligible + 1);
  std::vector<ParticleSim::Particle> children;
  uint64_t index = 0;
  uint64_t j = 0;
  for (const ParticleSim::Particle& parent : live) {
    if (parent.generation != 0) {
      continue;
    }
    // With 10 eligible particles and 3 children owed, the parents are numbers 0, 3 and 6.
    if (index == eligible * j / m) {
      if (live.size() + children.size() >= p.maxParticles) {
        break;
      }
      ParticleSim::Particle child = parent;
      child.velocity = scale(parent.velocity, p.splitVelocityScale);
      child.age = 0.0f;
      child.lifetime = p.splitLifetime;
      // Scales the parent's stored size, not its ramped one; the child then runs through the size
      // ramp over its own life.
      child.size = parent.size * p.splitSizeScale;
      child.density = parent.density * p.splitDensityScale;
      child.generation = 1;
      // Collected apart because appending to live inside the loop could move its storage under the
      // parent reference.
      children.push_back(child);
      if (++j == m) {
        break;
      }
    }
    ++index;
  }
  live.insert(live.end(), children.begin(), children.end());
}

void removeDead(std::vector<ParticleSim::Particle>& live) {
  size_t i = 0;
  while (i < live.size()) {
    if (live[i].age >= live[i].lifetime) {
      // The last particle fills the gap, so order is not kept. The index stays put because the
      // particle moved in has not been checked yet.
      live[i] = live.back();
      live.pop_back();
    } else {
      ++i;
    }
  }
}

}  // namespace

void ParticleSim::step(float dt, double time, const EmitterParams& params, const Transform& transform,
                       Vec3 emitterVelocity) {
  if (!(dt > 0.0f)) {
    rebuildCloud(params);
    return;
  }
  // Time went backwards: start over.
  if (lastTime >= 0.0 && time < lastTime - 1e-6) {
    reset();
  }
  const bool emitting = time + dt > params.startTime;
  if (!burstDone && emitting) {
    if (params.burstCount > 0.0f) {
      // Births stop at maxParticles anyway; the clamp keeps the conversion to int defined.
      const double rounded = std::min({static_cast<double>(params.burstCount) + 0.5,
                                       static_cast<double>(params.maxParticles), 2147483647.0});
      birth(static_cast<int>(rounded), params, transform, emitterVelocity);
    }
    // Set even when burstCount is 0, so raising the count later causes no burst until the next
    // reset.
    burstDone = true;
  }
  // Burst particles are included here and move for the whole step; those of the continuous rate
  // come after this index and have their own shorter move.
  const size_t noted = liveParticles.size();
  const float noiseOffset = static_cast<float>(params.turbulenceTimeScale * time);

  // Continuous emission: particles born late in the step travel only the rest of it.
  if (emitting && params.rate > 0.0f) {
    const double a = static_cast<double>(dt) * params.rate;
    const double oldCarry = rateCarry;
    const double total = a + rateCarry;
    const uint64_t whole = wholePart(total);
    // Only the fraction is carried over, so whole births refused at the limit are dropped and do
    // not pile up.
    rateCarry = total - std::floor(total);
    for (uint64_t i = 1; i <= whole; ++i) {
      const size_t before = liveParticles.size();
      birth(1, params, transform, emitterVelocity);
      if (liveParticles.size() == before) {
        break;  // at the limit: no later birth of this step can succeed either
      }
      // f is the fraction of the step at which birth i falls due. With rate 4, dt 0.5 and an old
      // carry of 0.5, two particles are due at 0.25 and 0.75 and travel for 0.375 and 0.125
      // seconds.
      const double f = a <= 1e-9 ? 1.0 : std::clamp((static_cast<double>(i) - oldCarry) / a, 0.0, 1.0);
      moveParticle(liveParticles.back(), static_cast<float>(dt * (1.0 - f)), noiseOffset, params);
    }
  }

  for (size_t i = 0; i < noted; ++i) {
    moveParticle(liveParticles[i], dt, noiseOffset, params);
  }

  if (params.splitRate > 0.0f && !liveParticles.empty()) {
    const double total = static_cast<double>(params.splitRate) * dt + splitCarry;
    const uint64_t owed = wholePart(total);
    splitCarry = total - std::floor(total);
    if (owed > 0) {
      splitParticles(*this, owed, params);
    }
  }

  // Runs after splitting, so a particle whose life ends in this step can still leave a child
  // behind.
  removeDead(liveParticles);
  lastTime = time + dt;
  rebuildCloud(params);
}

void ParticleSim::rebuildCloud(const EmitterParams& params) {
  const size_t n = liveParticles.size();
  cloud.positions.resize(n);
  cloud.sizes.resize(n);
  cloud.velocities.resize(n);
  cloud.densities.resize(n);
  cloud.temperatures.resize(n);
  cloud.colors.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const Particle& q = liveParticles[i];
    // A lifetime near zero counts as fully lived, which avoids dividing by it.
    const float life = q.lifetime <= 1e-6f ? 1.0f : std::min(q.age / q.lifetime, 1.0f);
    const float fade = std::max(0.0f, 1.0f - params.densityFade * lifeCurve(life, params.densityFadeCurve));
    const float sizeRamp = 1.0f + (params.sizeEndScale - 1.0f) * lifeCurve(life, params.sizeCurve);
    const float temperatureRamp =
        1.0f + (params.temperatureEndScale - 1.0f) * lifeCurve(life, params.temperatureCurve);
    cloud.positions[i] = q.position;
    cloud.sizes[i] = sizeRamp * q.size;
    cloud.velocities[i] = q.velocity;
    cloud.densities[i] = fade * q.density;
    // The ramps start from the stored birth values, so rebuilding twice does not compound them. At
    // a quarter of life with full fade, linear curves and an end scale of 3, the factor is 0.75 ·
    // 1.5 = 1.125.
    cloud.temperatures[i] = fade * temperatureRamp * q.temperature;
    cloud.colors[i] = q.color;
  }
}

}  // namespace particle
