// The CPU particle system behind particle-driven emitters: births by a burst and a continuous
// rate inside a point, sphere or box, motion under gravity, wind, drag and curl-noise
// turbulence, splitting into children, death at the end of life, and a point cloud rebuilt
// after every step.
//
// Stepping is deterministic: every random number of a birth is hashed from the birth count and
// the seed, so the only random state is birthCount and a copy of a simulation continues exactly
// like the original.
#pragma once

#include <cstdint>
#include <vector>

#include "src/helpers/vec3.h"

namespace particle {

using Vec3 = velmoran::Vec3;

// The emitter's frame in world units: local (a, b, c) maps to origin + a·xAxis + b·yAxis + c·zAxis.
struct Transform {
  Vec3 xAxis{1.0f, 0.0f, 0.0f};
  Vec3 yAxis{0.0f, 1.0f, 0.0f};
  Vec3 zAxis{0.0f, 0.0f, 1.0f};
  Vec3 origin{0.0f, 0.0f, 0.0f};
};

// Emitter shapes (EmitterParams::shape); other values emit from the origin like a point.
enum Shape : int32_t {
  kShapePoint = 0,
  kShapeSphere = 1,
  kShapeBox = 2,
  kShapeBoxVolume3 = 3,
  kShapeBoxVolume4 = 4,
};

// Settings of one emitter, filled per frame from the effect parameters. The defaults are the
// values every emitter block starts with.
struct EmitterParams {
  float rate = 100.0f;       // particles per second
  float burstCount = 0.0f;   // born at once when emission starts (rounded half up)
  float startTime = 0.0f;    // seconds; nothing is born before a step that ends after it
  int32_t shape = kShapeSphere;
  float radius = 20.0f;      // sphere radius; box half extent on x
  float halfExtentY = 20.0f;
  float halfExtentZ = 20.0f;
  uint8_t surfaceOnly = 0;   // 1: sphere and box emit from their surface
  float lifetimeMin = 1.0f;
  float lifetimeMax = 2.0f;
  float sizeMin = 4.0f;
  float sizeMax = 8.0f;
  float sizeEndScale = 1.0f; // size multiplier reached at the end of life
  float sizeCurve = 1.0f;    // exponent of the life fraction for the size ramp
  Vec3 direction{0.0f, -1.0f, 0.0f}; // emitter-local
  float coneAngle = 20.0f;   // half angle, degrees
  float speedMin = 40.0f;
  float speedMax = 80.0f;
  float inheritVelocity = 0.0f;
  Vec3 gravity{0.0f, 200.0f, 0.0f};
  float drag = 0.0f;         // per-second velocity damping
  Vec3 windVelocity{0.0f, 0.0f, 0.0f};
  float windCoupling = 0.0f; // per-second approach to the wind
  float turbulenceStrength = 0.0f;  // curl-noise velocity added per step (0: off)
  float turbulenceFrequency = 0.005f;
  float turbulenceTimeScale = 1.0f; // noise offset per second of simulation time
  float density = 1.0f;
  float temperature = 1.0f;
  float densityFade = 1.0f;  // fraction of density and temperature lost at the end of life
  Vec3 color{0.9f, 0.9f, 0.9f};
  float densityFadeCurve = 1.0f;
  float temperatureCurve = 1.0f;
  float temperatureEndScale = 1.0f;
  float splitRate = 0.0f;    // children per second over the whole system (0: off)
  float splitLifetime = 0.3f;
  float splitSizeScale = 0.5f;
  float splitDensityScale = 0.5f;
  float splitVelocityScale = 0.5f;
  uint32_t seed = 1;
  uint32_t maxParticles = 200000;
};

// One entry per live particle, in the order of the live particles.
struct PointCloud {
  std::vector<Vec3> positions;
  std::vector<float> sizes;
  std::vector<Vec3> velocities;
  std::vector<float> densities;
  std::vector<float> temperatures;
  std::vector<Vec3> colors;
};

struct ParticleSim {
  struct Particle {
    Vec3 position;
    Vec3 velocity;
    float age;      // seconds
    float lifetime; // seconds
    float size;
    float density;
    float temperature;
    Vec3 color;
    int32_t generation; // 0 born from the emitter, 1 a split child
  };

  std::vector<Particle> liveParticles;
  double rateCarry = 0.0;   // fraction of a particle owed by the continuous rate
  double splitCarry = 0.0;  // fraction of a child owed
  uint64_t birthCount = 0;  // particles born so far; seeds their random numbers
  bool burstDone = false;
  double lastTime = -1.0;   // simulation time reached; -1 = not started
  PointCloud cloud;

  // Back to the start: no particles, no carries, no births, burst pending, not started.
  void reset();
  // Appends up to count particles, stopping once maxParticles are alive.
  void birth(int count, const EmitterParams& params, const Transform& transform, Vec3 emitterVelocity);
  // Advances from time by dt and rebuilds the cloud; dt <= 0 only rebuilds the cloud.
  void step(float dt, double time, const EmitterParams& params, const Transform& transform,
            Vec3 emitterVelocity);
  // Refills the cloud from the live particles (reusing its capacity).
  void rebuildCloud(const EmitterParams& params);
};

// The hashed random numbers and the noise field, exposed for tests and previews.
// The 32-bit hash of birth n under seed.
uint32_t birthHash(uint64_t n, uint32_t seed);
// The integer finaliser that turns a hash into well-mixed bits.
uint32_t mixBits(uint32_t x);
// The top 24 bits of x as a number in [0, 1).
float unitFloat(uint32_t x);
// Value noise of channel c in [-1, 1]: hashed lattice values, quintic fade, trilinear blend.
float valueNoise(uint32_t channel, float x, float y, float z);
// Curl of the three-channel value-noise field at p, by central differences of offset 0.6.
Vec3 curlNoise(Vec3 p);

}  // namespace particle
