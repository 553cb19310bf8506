/*
 * Tests the particle simulation through its public state: each case sets up emitter parameters,
 * drives the sim with birth(), step() or rebuildCloud(), then reads liveParticles, the counters
 * and the cloud. Parameters mostly start from a motionless, long-lived emitter, so a case sees
 * just the effect it switches on. The sim carries fractions of births, the burst flag and its
 * clock from step to step, so runs pass lastTime back as the next start; an earlier start would
 * reset everything. The later cases run all effects together and compare whole states bit for bit.
 */
#include "src/ae/particles/particle_sim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using particle::EmitterParams;
using particle::ParticleSim;
using particle::Transform;
using particle::Vec3;
using velmoran::dot;
using velmoran::sub;

constexpr float kDt24 = 1.0f / 24.0f;

// A quiet emitter: nothing moves unless a case asks for it, particles live long.
EmitterParams quietParams() {
  // Fields not set here keep the defaults of EmitterParams. Equal minimum and maximum make the
  // drawn lifetime and speed fixed values, and a lifetime of 100 outlasts the steps taken with
  // these parameters, so no particle dies unless a case shortens its life.
  EmitterParams p;
  p.rate = 0.0f;
  p.shape = particle::kShapePoint;
  p.lifetimeMin = p.lifetimeMax = 100.0f;
  p.coneAngle = 0.0f;
  p.direction = {0.0f, 1.0f, 0.0f};
  p.speedMin = p.speedMax = 0.0f;
  p.gravity = {0.0f, 0.0f, 0.0f};
  return p;
}

float len(Vec3 a) {
  return std::sqrt(dot(a, a));
}

// A rotated, shifted frame: local x -> world y, local y -> world -x, local z -> world z.
Transform turnedFrame() {
  // The axes must stay unit length and perpendicular, because toLocal() inverts the frame with
  // plain dot products. The origin is off zero on every axis, so a shape placed without the shift
  // shows up.
  Transform t;
  t.xAxis = {0.0f, 1.0f, 0.0f};
  t.yAxis = {-1.0f, 0.0f, 0.0f};
  t.zAxis = {0.0f, 0.0f, 1.0f};
  t.origin = {100.0f, -50.0f, 7.0f};
  return t;
}

Vec3 toLocal(const Transform& t, Vec3 world) {
  // Projecting on the axes is the inverse only for an orthonormal frame. With turnedFrame(), world
  // (100, -30, 7) gives d = (0, 20, 0) and so local (20, 0, 0).
  const Vec3 d = sub(world, t.origin);
  return {dot(d, t.xAxis), dot(d, t.yAxis), dot(d, t.zAxis)};
}

bool sameBits(const ParticleSim& a, const ParticleSim& b) {
  // The counts are compared first because the memcmp calls below read n elements from both sims.
  // The carries are compared as bytes, so even a difference in the last bit, which might not show
  // in the particles until a later step, counts as a mismatch.
  if (a.liveParticles.size() != b.liveParticles.size() || a.birthCount != b.birthCount ||
      std::memcmp(&a.rateCarry, &b.rateCarry, sizeof(double)) != 0 ||
      std::memcmp(&a.splitCarry, &b.splitCarry, sizeof(double)) != 0 || a.lastTime != b.lastTime) {
    return false;
  }
  const size_t n = a.liveParticles.size();
  return std::memcmp(a.liveParticles.data(), b.liveParticles.data(), n * sizeof(ParticleSim::Particle)) == 0 &&
         std::memcmp(a.cloud.positions.data(), b.cloud.positions.data(), n * sizeof(Vec3)) == 0 &&
         std::memcmp(a.cloud.sizes.data(), b.cloud.sizes.data(), n * sizeof(float)) == 0 &&
         std::memcmp(a.cloud.densities.data(), b.cloud.densities.data(), n * sizeof(float)) == 0 &&
         std::memcmp(a.cloud.temperatures.data(), b.cloud.temperatures.data(), n * sizeof(float)) == 0;
}

// Values worked out by hand (outside this code base) from the hash, the stream constants and
// the shape formulas, so a wrong constant, stream or bit shift shows up.
TEST(ParticleRandom, HashedNumbersMatchWorkedValues) {
  EXPECT_EQ(particle::birthHash(0, 1), 0x24df3541u);
  EXPECT_EQ(particle::birthHash(1, 1), 0xf06dbd16u);
  EXPECT_EQ(particle::birthHash(12345, 7), 0x87f41f90u);
  // The first argument is above 32 bits here, so the high half of the 64-bit number is put to use
  // as well.
  EXPECT_EQ(particle::birthHash((1ull << 40) + 3, 0xDEADBEEFu), 0xd267e356u);
  EXPECT_EQ(particle::mixBits(0u), 0u);
  EXPECT_EQ(particle::mixBits(1u), 0x688990c0u);
  EXPECT_EQ(particle::mixBits(0x12345678u), 0xf5e71c96u);
  // The largest input must stay just below 1: the expected value is 1 - 2^-24, which a float holds
  // exactly. Converting all 32 bits to float instead would round up and give 1.
  EXPECT_EQ(particle::unitFloat(0xFFFFFFFFu), 16777215.0f / 16777216.0f);
  // At lattice points the noise is the corner value.
  EXPECT_FLOAT_EQ(particle::valueNoise(0, 0.0f, 0.0f, 0.0f), -1.0f);
  EXPECT_FLOAT_EQ(particle::valueNoise(1, 3.0f, -2.0f, 5.0f), 0.53164029f);
  EXPECT_FLOAT_EQ(particle::valueNoise(2, -7.0f, 11.0f, -1.0f), 0.22920489f);

  EmitterParams p = quietParams();
  p.seed = 9;
  p.shape = particle::kShapeSphere;
  p.radius = 20.0f;
  p.lifetimeMin = 1.0f;
  p.lifetimeMax = 3.0f;
  p.sizeMin = 4.0f;
  p.sizeMax = 8.0f;
  p.speedMin = 2.0f;
  p.speedMax = 6.0f;
  ParticleSim sphere;
  // Calling birth() directly, without a step, leaves the particles where the shape put them, with
  // no motion mixed in.
  sphere.birth(3, p, Transform{}, {0, 0, 0});
  const float spherePos[3][3] = {{-9.6383413f, 10.837595f, 13.227816f},
                                 {5.8132944f, 5.8599671f, 17.334952f},
                                 {7.4368134f, 0.8758057f, 9.4917820f}};
  const float lifeSizeSpeed[3][3] = {{2.4802213f, 5.0107896f, 2.1831903f},
                                     {1.0990663f, 5.9944339f, 2.4806063f},
                                     {1.0780723f, 4.1121266f, 3.2104824f}};
  for (int i = 0; i < 3; ++i) {
    const ParticleSim::Particle& q = sphere.liveParticles[i];
    // The absolute tolerance of 2e-5 is wider than the four units in the last place that
    // EXPECT_FLOAT_EQ allows, which is about 4e-6 for values near 10.
    EXPECT_NEAR(q.position.x, spherePos[i][0], 2e-5f) << i;
    EXPECT_NEAR(q.position.y, spherePos[i][1], 2e-5f) << i;
    EXPECT_NEAR(q.position.z, spherePos[i][2], 2e-5f) << i;
    EXPECT_FLOAT_EQ(q.lifetime, lifeSizeSpeed[i][0]) << i;
    EXPECT_FLOAT_EQ(q.size, lifeSizeSpeed[i][1]) << i;
    // With cone angle 0, direction +y and no emitter velocity, the y component is the whole drawn
    // speed.
    EXPECT_FLOAT_EQ(q.velocity.y, lifeSizeSpeed[i][2]) << i;
  }

  // The radius of 20 set for the sphere stays in p and serves as the box's half extent along x. In
  // each expected row one coordinate lies on its face: x = 20 in three rows, y = 10 in the third.
  p.seed = 1;
  p.shape = particle::kShapeBox;
  p.surfaceOnly = 1;
  p.halfExtentY = 10.0f;
  p.halfExtentZ = 5.0f;
  ParticleSim box;
  box.birth(4, p, Transform{}, {0, 0, 0});
  const float boxPos[4][3] = {{20.0f, 3.4168851f, 0.74925005f},
                              {20.0f, -7.99788f, 2.5928473f},
                              {14.576504f, 10.0f, -1.0783565f},
                              {20.0f, 5.9431124f, -2.6138198f}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(box.liveParticles[i].position.x, boxPos[i][0]) << i;
    EXPECT_FLOAT_EQ(box.liveParticles[i].position.y, boxPos[i][1]) << i;
    EXPECT_FLOAT_EQ(box.liveParticles[i].position.z, boxPos[i][2]) << i;
  }
}

struct BirthCase {
  const char* name;
  float rate;
  float burst;
  float startTime;
  // Entry k is the number of births expected in step k, so the length of the list also sets how
  // many steps run.
  std::vector<uint64_t> birthsPerStep;
};

TEST(ParticleBirths, BurstAndRatePerStep) {
  // At 10/24 = 0.417 births a step the carry runs 0.417, 0.833, 1.25, so the third step makes one
  // and keeps 0.25, then 0.667, 1.083 and another birth in the fifth. A burst due at 0.1 falls in
  // the third step, which ends at 0.125. In the last case the second step spans the start at 0.05
  // and still owes its full 24/24 = 1 birth, which with the burst makes 2.
  const BirthCase cases[] = {
      {"rate 10/s at 1/24 carries 10/24 a step", 10.0f, 0.0f, 0.0f, {0, 0, 1, 0, 1, 0, 0, 1, 0, 1}},
      {"burst 2.5 rounds to 3 once, at the first step ending after the start", 0.0f, 2.5f, 0.1f,
       {0, 0, 3, 0, 0, 0}},
      {"burst 2.4 rounds to 2", 0.0f, 2.4f, 0.0f, {2, 0, 0}},
      {"nothing is owed before the start", 24.0f, 1.0f, 0.05f, {0, 2, 1, 1}},
  };
  for (const BirthCase& c : cases) {
    SCOPED_TRACE(c.name);
    EmitterParams p = quietParams();
    p.rate = c.rate;
    p.burstCount = c.burst;
    p.startTime = c.startTime;
    ParticleSim sim;
    double t = 0.0;
    for (uint64_t expected : c.birthsPerStep) {
      const uint64_t before = sim.birthCount;
      sim.step(kDt24, t, p, Transform{}, {0, 0, 0});
      EXPECT_EQ(sim.birthCount - before, expected) << "step starting at " << t;
      // The sim's own clock is fed back as the next start. A separately summed time could fall
      // slightly below lastTime, and a step from an earlier time resets the sim.
      t = sim.lastTime;
    }
  }
}

TEST(ParticleBirths, StopAtTheParticleLimit) {
  EmitterParams p = quietParams();
  // The burst of 100 and 1000 · 0.1 = 100 births by rate are due in the first step, against room
  // for 10. The birth counter must count just the particles really made, hence 10 and not 200.
  p.burstCount = 100.0f;
  p.rate = 1000.0f;
  p.maxParticles = 10;
  ParticleSim sim;
  sim.step(0.1f, 0.0, p, Transform{}, {0, 0, 0});
  EXPECT_EQ(sim.liveParticles.size(), 10u);
  EXPECT_EQ(sim.birthCount, 10u);
  sim.step(0.1f, sim.lastTime, p, Transform{}, {0, 0, 0});
  EXPECT_EQ(sim.liveParticles.size(), 10u);
  EXPECT_EQ(sim.cloud.positions.size(), 10u);
}

TEST(ParticleBirths, LateBirthsTravelOnlyTheRestOfTheStep) {
  // Ten births due at 0.1, 0.2, ... 1.0 of a one-second step, all at speed 1 along +y.
  EmitterParams p = quietParams();
  p.rate = 10.0f;
  p.speedMin = p.speedMax = 1.0f;
  ParticleSim sim;
  sim.step(1.0f, 0.0, p, Transform{}, {0, 0, 0});
  ASSERT_EQ(sim.liveParticles.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    // Particle i is due at 0.1 · (i + 1), so it has 0.9 s left for i = 0 and none for i = 9. At
    // speed 1 the distance equals the age. Indexing this way relies on new particles being
    // appended in birth order.
    const float travelled = 1.0f - 0.1f * static_cast<float>(i + 1);
    EXPECT_NEAR(sim.liveParticles[i].position.y, travelled, 1e-6f) << i;
    EXPECT_NEAR(sim.liveParticles[i].age, travelled, 1e-6f) << i;
  }
}

TEST(ParticleBirths, ShapesPlaceParticlesInTheEmitterFrame) {
  const Transform frame = turnedFrame();
  struct ShapeCase {
    const char* name;
    int32_t shape;
    uint8_t surface;
  };
  // Shapes 3 and 4 are placed within the box like 2, but the surface flag does not apply to 3: it
  // still fills the volume. An unknown number falls back to the emitter's origin, as the point
  // shape does.
  const ShapeCase cases[] = {{"sphere volume", 1, 0}, {"sphere surface", 1, 1}, {"box volume", 2, 0},
                             {"box surface", 2, 1},   {"box volume 3", 3, 1},   {"box volume 4", 4, 0},
                             {"point", 0, 0},          {"unknown shape", 9, 1}};
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EmitterParams p = quietParams();
    p.shape = c.shape;
    p.surfaceOnly = c.surface;
    p.radius = 20.0f;
    p.halfExtentY = 10.0f;
    p.halfExtentZ = 5.0f;
    ParticleSim sim;
    sim.birth(400, p, frame, {0, 0, 0});
    ASSERT_EQ(sim.liveParticles.size(), 400u);
    int onSurface = 0;
    for (const ParticleSim::Particle& q : sim.liveParticles) {
      const Vec3 l = toLocal(frame, q.position);
      if (c.shape == 1) {
        // The length goes through squares, a root and the shifted frame, so a small relative
        // excess, 0.0002 at radius 20, is allowed.
        EXPECT_LE(len(l), 20.0f * (1.0f + 1e-5f));
        onSurface += std::fabs(len(l) - 20.0f) < 1e-3f ? 1 : 0;
      } else if (c.shape >= 2 && c.shape <= 4) {
        EXPECT_LE(std::fabs(l.x), 20.0f);
        EXPECT_LE(std::fabs(l.y), 10.0f);
        EXPECT_LE(std::fabs(l.z), 5.0f);
        // Exact comparison works because the extents and the frame's origin are small whole
        // numbers: a point on the face x = 20 has world y = -50 + 20 = -30, and subtracting the
        // origin gives exactly 20 again.
        onSurface += (std::fabs(l.x) == 20.0f || std::fabs(l.y) == 10.0f || std::fabs(l.z) == 5.0f) ? 1 : 0;
      } else {
        EXPECT_EQ(len(l), 0.0f);
      }
    }
    const bool surfaceShape = c.surface != 0 && (c.shape == 1 || c.shape == 2);
    if (surfaceShape) {
      EXPECT_EQ(onSurface, 400);
    } else if (c.shape >= 1 && c.shape <= 4) {
      // A few hits by chance are allowed. For a sphere filled evenly, the shell 0.001 thick holds
      // about 400 · 3 · 0.001 / 20 = 0.06 particles, so 10 is far from what a real volume fill
      // reaches.
      EXPECT_LT(onSurface, 10);
    }
  }
}

TEST(ParticleBirths, BoxSurfaceUsesEveryFace) {
  EmitterParams p = quietParams();
  p.shape = 2;
  p.surfaceOnly = 1;
  p.radius = p.halfExtentY = p.halfExtentZ = 1.0f;
  ParticleSim sim;
  sim.birth(600, p, Transform{}, {0, 0, 0});
  // Slot axis * 2 counts the negative face and the next slot the positive one. The cube's faces
  // have equal area, so 600 particles give about 100 each, and the bound of 60 leaves room for
  // random scatter.
  int faces[6] = {};
  for (const ParticleSim::Particle& q : sim.liveParticles) {
    const float c[3] = {q.position.x, q.position.y, q.position.z};
    for (int axis = 0; axis < 3; ++axis) {
      faces[axis * 2] += c[axis] == -1.0f ? 1 : 0;
      faces[axis * 2 + 1] += c[axis] == 1.0f ? 1 : 0;
    }
  }
  for (int f = 0; f < 6; ++f) {
    EXPECT_GT(faces[f], 60) << "face " << f;
  }
}

TEST(ParticleBirths, DirectionsSpeedsAndInheritedVelocity) {
  const Transform frame = turnedFrame();
  struct DirCase {
    const char* name;
    Vec3 direction;
    float cone;
    Vec3 axis;  // expected world direction (cone axis)
  };
  // The direction is normalised, so its length of 2 in the first case does not raise the speed
  // above 6. The zero direction falls back to world +y and not local +y, which this frame would
  // turn to world -x.
  const DirCase cases[] = {
      {"cone 0 leaves along the direction through the frame", {2.0f, 0.0f, 0.0f}, 0.0f, {0.0f, 1.0f, 0.0f}},
      {"zero direction leaves along +y", {0.0f, 0.0f, 0.0f}, 0.0f, {0.0f, 1.0f, 0.0f}},
      {"cone of 30 degrees about local z", {0.0f, 0.0f, 1.0f}, 30.0f, {0.0f, 0.0f, 1.0f}},
      {"cone of 30 degrees about local x (x-heavy axis)", {1.0f, 0.0f, 0.0f}, 30.0f, {0.0f, 1.0f, 0.0f}},
      {"cone of 30 degrees about local -y (world +x)", {0.0f, -1.0f, 0.0f}, 30.0f, {1.0f, 0.0f, 0.0f}},
  };
  for (const DirCase& c : cases) {
    SCOPED_TRACE(c.name);
    EmitterParams p = quietParams();
    p.direction = c.direction;
    p.coneAngle = c.cone;
    p.speedMin = 2.0f;
    p.speedMax = 6.0f;
    ParticleSim sim;
    sim.birth(300, p, frame, {0, 0, 0});
    float minCos = 1.0f;
    float minSpeed = 1e9f, maxSpeed = 0.0f;
    for (const ParticleSim::Particle& q : sim.liveParticles) {
      const float s = len(q.velocity);
      minSpeed = std::min(minSpeed, s);
      maxSpeed = std::max(maxSpeed, s);
      // The smallest cosine belongs to the particle farthest from the axis. The division is sound
      // because the speed is at least 2 in these cases.
      minCos = std::min(minCos, dot(q.velocity, c.axis) / s);
    }
    EXPECT_GE(minSpeed, 2.0f - 1e-4f);
    EXPECT_LE(maxSpeed, 6.0f + 1e-4f);
    EXPECT_GT(maxSpeed - minSpeed, 3.0f);
    if (c.cone == 0.0f) {
      EXPECT_NEAR(minCos, 1.0f, 1e-6f);
    } else {
      // The cone angle is measured from the axis to the edge: 30 degrees gives a lower bound of
      // 0.866. The next check needs some particle beyond about 26 degrees, where the cosine falls
      // under 0.9.
      EXPECT_GE(minCos, std::cos(c.cone * 3.14159265f / 180.0f) - 1e-5f);
      EXPECT_LT(minCos, 0.9f);  // the cone is used, not just its axis
    }
  }

  EmitterParams p = quietParams();
  p.inheritVelocity = 0.5f;
  ParticleSim sim;
  // The emitter velocity is already in world space: half of (4, -2, 8) arrives as (2, -1, 4), with
  // no turn by the frame. The drawn speed is 0, so nothing else adds to it.
  sim.birth(1, p, frame, {4.0f, -2.0f, 8.0f});
  EXPECT_EQ(sim.liveParticles[0].velocity.x, 2.0f);
  EXPECT_EQ(sim.liveParticles[0].velocity.y, -1.0f);
  EXPECT_EQ(sim.liveParticles[0].velocity.z, 4.0f);
}

TEST(ParticleBirths, LifetimeAndSizeStayInTheirRanges) {
  EmitterParams p = quietParams();
  p.lifetimeMin = 1.0f;
  p.lifetimeMax = 3.0f;
  p.sizeMin = 4.0f;
  p.sizeMax = 8.0f;
  p.density = 0.7f;
  p.temperature = 3.0f;
  p.color = {0.1f, 0.2f, 0.3f};
  ParticleSim sim;
  sim.birth(200, p, Transform{}, {0, 0, 0});
  for (const ParticleSim::Particle& q : sim.liveParticles) {
    EXPECT_GE(q.lifetime, 1.0f);
    EXPECT_LT(q.lifetime, 3.0f);
    EXPECT_GE(q.size, 4.0f);
    EXPECT_LT(q.size, 8.0f);
    EXPECT_EQ(q.density, 0.7f);
    EXPECT_EQ(q.temperature, 3.0f);
    EXPECT_EQ(q.color.z, 0.3f);
    // Generation 0 marks a particle made by the emitter; children made by splitting have 1. The
    // age is 0 because birth() ran outside a step.
    EXPECT_EQ(q.generation, 0);
    EXPECT_EQ(q.age, 0.0f);
  }
}

TEST(ParticleMotion, OneStepOfEachForce) {
  struct MotionCase {
    const char* name;
    Vec3 gravity;
    Vec3 wind;
    float windCoupling;
    float drag;
    Vec3 emitterVelocity;  // inherited in full
    Vec3 velocity;
    Vec3 position;
  };
  // Velocity is updated first and the new value moves the particle: gravity -10 over 0.5 s gives
  // -5, then -5 · 0.5 = -2.5. Wind closes coupling · dt of the gap, here 0.5 of 10; 8 · 0.5 = 4 is
  // capped at 1, so the particle takes the wind's velocity and loses its own z of 2. Drag scales
  // by 1 - drag · dt, not below 0. In the last case -2 is halved to -1; drag before gravity would
  // leave -2.
  const MotionCase cases[] = {
      {"gravity", {0, -10, 0}, {0, 0, 0}, 0.0f, 0.0f, {0, 0, 0}, {0, -5, 0}, {0, -2.5f, 0}},
      {"wind half-way", {0, 0, 0}, {10, 0, 0}, 1.0f, 0.0f, {0, 0, 0}, {5, 0, 0}, {2.5f, 0, 0}},
      {"wind coupling saturates", {0, 0, 0}, {10, 0, 0}, 8.0f, 0.0f, {0, 0, 2}, {10, 0, 0}, {5, 0, 0}},
      {"drag", {0, 0, 0}, {0, 0, 0}, 0.0f, 1.0f, {4, 0, 0}, {2, 0, 0}, {1, 0, 0}},
      {"drag stops, never reverses", {0, 0, 0}, {0, 0, 0}, 0.0f, 3.0f, {4, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      {"gravity, then drag", {0, -4, 0}, {0, 0, 0}, 0.0f, 1.0f, {0, 0, 0}, {0, -1, 0}, {0, -0.5f, 0}},
  };
  for (const MotionCase& c : cases) {
    SCOPED_TRACE(c.name);
    EmitterParams p = quietParams();
    p.burstCount = 1.0f;
    p.inheritVelocity = 1.0f;
    p.gravity = c.gravity;
    p.windVelocity = c.wind;
    p.windCoupling = c.windCoupling;
    p.drag = c.drag;
    ParticleSim sim;
    sim.step(0.5f, 0.0, p, Transform{}, c.emitterVelocity);
    ASSERT_EQ(sim.liveParticles.size(), 1u);
    const ParticleSim::Particle& q = sim.liveParticles[0];
    EXPECT_FLOAT_EQ(q.velocity.x, c.velocity.x);
    EXPECT_FLOAT_EQ(q.velocity.y, c.velocity.y);
    EXPECT_FLOAT_EQ(q.velocity.z, c.velocity.z);
    EXPECT_FLOAT_EQ(q.position.x, c.position.x);
    EXPECT_FLOAT_EQ(q.position.y, c.position.y);
    EXPECT_FLOAT_EQ(q.position.z, c.position.z);
    EXPECT_FLOAT_EQ(q.age, 0.5f);
  }
}

// Velocity gained by one particle born at `origin` in one step of turbulence.
Vec3 turbulenceKick(float strength, float dt, double time, Vec3 origin) {
  EmitterParams p = quietParams();
  p.burstCount = 1.0f;
  p.turbulenceStrength = strength;
  p.turbulenceFrequency = 0.05f;
  p.turbulenceTimeScale = 2.0f;
  Transform t;
  t.origin = origin;
  ParticleSim sim;
  // Sets the sim's clock to the start time, so the step continues from there as it would in the
  // middle of a run.
  sim.lastTime = time;
  sim.step(dt, time, p, t, {0, 0, 0});
  // The particle is born at rest with no other force on, so its velocity is the turbulence kick
  // alone. If no particle was born, at() throws and the test fails instead of reading past the
  // end.
  return sim.liveParticles.at(0).velocity;
}

TEST(ParticleMotion, TurbulenceAddsScaledCurlOncePerStep) {
  const Vec3 origin{13.0f, -7.0f, 22.0f};
  const Vec3 one = turbulenceKick(1.0f, 0.1f, 0.0, origin);
  const Vec3 expected = particle::curlNoise({origin.x * 0.05f, origin.y * 0.05f, origin.z * 0.05f});
  EXPECT_FLOAT_EQ(one.x, expected.x);
  EXPECT_FLOAT_EQ(one.y, expected.y);
  EXPECT_FLOAT_EQ(one.z, expected.z);
  // Guards the comparisons that follow: a field of zeros would satisfy every ratio.
  EXPECT_GT(len(one), 1e-3f);
  // Linear in the strength, independent of the step length.
  const Vec3 three = turbulenceKick(3.0f, 0.4f, 0.0, origin);
  EXPECT_FLOAT_EQ(three.x, 3.0f * one.x);
  EXPECT_FLOAT_EQ(three.y, 3.0f * one.y);
  EXPECT_FLOAT_EQ(three.z, 3.0f * one.z);
  // The field drifts along x with time: at time 1.5 it is the field at x + 2·1.5.
  const Vec3 later = turbulenceKick(1.0f, 0.1f, 1.5, origin);
  const Vec3 shifted = particle::curlNoise({origin.x * 0.05f + 3.0f, origin.y * 0.05f, origin.z * 0.05f});
  EXPECT_FLOAT_EQ(later.x, shifted.x);
  EXPECT_FLOAT_EQ(later.y, shifted.y);
  EXPECT_FLOAT_EQ(later.z, shifted.z);
}

TEST(ParticleNoise, ValueNoiseIsBoundedAndContinuousAcrossCells) {
  for (uint32_t c = 0; c < 3; ++c) {
    for (int i = -20; i <= 20; ++i) {
      const float x = static_cast<float>(i) * 0.37f;
      const float v = particle::valueNoise(c, x, 2.0f * x, -x);
      EXPECT_GE(v, -1.0f);
      EXPECT_LE(v, 1.0f);
    }
    // Crossing lattice planes on every axis changes the value only by the tiny step.
    for (float edge : {-3.0f, 0.0f, 1.0f, 5.0f}) {
      // The edges at and below zero matter most: cells found by truncation instead of rounding
      // down would merge the two cells around 0 and break the field there.
      const float below = particle::valueNoise(c, edge - 1e-4f, edge - 1e-4f, edge - 1e-4f);
      const float above = particle::valueNoise(c, edge + 1e-4f, edge + 1e-4f, edge + 1e-4f);
      EXPECT_NEAR(below, above, 1e-3f) << "channel " << c << " edge " << edge;
    }
  }
  // The channels are different fields.
  EXPECT_NE(particle::valueNoise(0, 0.5f, 0.5f, 0.5f), particle::valueNoise(1, 0.5f, 0.5f, 0.5f));
}

TEST(ParticleNoise, CurlFieldHasNoDiscreteDivergence) {
  // Central differences commute, so the divergence of the curl, taken with the same stencil,
  // vanishes up to rounding; a swapped channel or axis breaks that.
  const float h = 0.6f;
  for (int i = 0; i < 16; ++i) {
    const Vec3 p{0.31f * i - 2.0f, 0.17f * i + 1.0f, -0.23f * i + 0.5f};
    const float div = (particle::curlNoise({p.x + h, p.y, p.z}).x - particle::curlNoise({p.x - h, p.y, p.z}).x +
                       particle::curlNoise({p.x, p.y + h, p.z}).y - particle::curlNoise({p.x, p.y - h, p.z}).y +
                       particle::curlNoise({p.x, p.y, p.z + h}).z - particle::curlNoise({p.x, p.y, p.z - h}).z) /
                      1.2f;
    EXPECT_NEAR(div, 0.0f, 2e-5f) << i;
    // A field that is zero everywhere would have no divergence either, so the curl itself must not
    // vanish.
    EXPECT_GT(len(particle::curlNoise(p)), 0.0f);
  }
}

// Ten particles numbered by temperature, with a non-eligible child between the first two.
ParticleSim numberedParticles(int eligible) {
  ParticleSim sim;
  // Marks the burst as already fired, so that a step adds no particles from it to the hand-made
  // list.
  sim.burstDone = true;
  for (int i = 0; i < eligible; ++i) {
    ParticleSim::Particle q{};
    q.velocity = {2.0f, 0.0f, 0.0f};
    q.lifetime = 100.0f;
    q.size = 8.0f;
    q.density = 1.0f;
    q.temperature = static_cast<float>(i);
    q.color = {0.5f, 0.5f, 0.5f};
    sim.liveParticles.push_back(q);
    // The child sits at index 1, so eligible particle 0 is at index 0 and particle i > 0 at index
    // i + 1. Its temperature of -1 would give it away if it were picked as a parent.
    if (i == 0) {
      ParticleSim::Particle child = q;
      child.generation = 1;
      child.temperature = -1.0f;
      sim.liveParticles.push_back(child);
    }
  }
  return sim;
}

TEST(ParticleSplitting, ChildrenGoToEvenlySpacedEligibleParents) {
  struct SplitCase {
    const char* name;
    int eligible;
    float splitRate;
    uint32_t maxParticles;
    std::vector<float> parents;  // numbers of the parents of the children made, in order
  };
  // The number owed is splitRate · 0.1 and the spacing is the eligible count divided by it: 10 / 2
  // gives parents 0 and 5, 10 / 3 rounded down gives 0, 3 and 6. When more are owed than there are
  // eligible particles, the cases expect a single child. The list starts one longer than the
  // eligible count, so a limit of 12 leaves room for one child and 11 for none.
  const SplitCase cases[] = {
      {"two children of ten: parents 0 and 5", 10, 20.0f, 1000, {0.0f, 5.0f}},
      {"one eligible, two owed: one child", 1, 20.0f, 1000, {0.0f}},
      {"three eligible, four owed: one child of particle 0", 3, 40.0f, 1000, {0.0f}},
      {"three of ten", 10, 30.0f, 1000, {0.0f, 3.0f, 6.0f}},
      {"limit reached after one child", 10, 20.0f, 12, {0.0f}},
      {"limit already reached", 10, 20.0f, 11, {}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    EmitterParams p = quietParams();
    p.splitRate = c.splitRate;
    p.splitLifetime = 0.3f;
    p.maxParticles = c.maxParticles;
    ParticleSim sim = numberedParticles(c.eligible);
    const size_t before = sim.liveParticles.size();
    sim.step(0.1f, 0.0, p, Transform{}, {0, 0, 0});
    ASSERT_EQ(sim.liveParticles.size(), before + c.parents.size());
    for (size_t k = 0; k < c.parents.size(); ++k) {
      const ParticleSim::Particle& child = sim.liveParticles[before + k];
      EXPECT_EQ(child.generation, 1);
      EXPECT_EQ(child.temperature, c.parents[k]);
      EXPECT_EQ(child.age, 0.0f);
      EXPECT_EQ(child.lifetime, 0.3f);
      // A child takes half the parent's size, density and velocity, while its temperature is
      // passed on unchanged and its lifetime comes from splitLifetime.
      EXPECT_EQ(child.size, 4.0f);
      EXPECT_EQ(child.density, 0.5f);
      EXPECT_EQ(child.velocity.x, 1.0f);
      // The parent moved 2 · 0.1 = 0.2 during the step and the child stands at the same x with age
      // 0, so splitting happens after the motion. The added 1 skips the child at index 1.
      EXPECT_EQ(child.position.x, sim.liveParticles[static_cast<size_t>(c.parents[k]) + (c.parents[k] > 0 ? 1 : 0)]
                                      .position.x);
    }
    // Unmade children are not carried into the next step.
    EXPECT_LT(sim.splitCarry, 1e-6);
  }
}

TEST(ParticleRemoval, DeadParticlesAreReplacedByTheLast) {
  EmitterParams p = quietParams();
  ParticleSim sim;
  sim.burstDone = true;
  const float lifetimes[4] = {0.05f, 10.0f, 0.05f, 10.0f};  // A dies, B lives, C dies, D lives
  for (int i = 0; i < 4; ++i) {
    ParticleSim::Particle q{};
    q.lifetime = lifetimes[i];
    q.temperature = static_cast<float>(i);
    sim.liveParticles.push_back(q);
  }
  // Particle 0 dies and 3 takes its slot, giving 3, 1, 2; particle 2 is then last and is simply
  // dropped, leaving 3, 1. The slot just filled needs its own check, and indices do not stay with
  // a particle across a step.
  sim.step(0.1f, 0.0, p, Transform{}, {0, 0, 0});
  ASSERT_EQ(sim.liveParticles.size(), 2u);
  EXPECT_EQ(sim.liveParticles[0].temperature, 3.0f);
  EXPECT_EQ(sim.liveParticles[1].temperature, 1.0f);
  ASSERT_EQ(sim.cloud.temperatures.size(), 2u);
}

TEST(ParticleCloud, LifeRampsFadeSizeAndTemperature) {
  struct CloudCase {
    const char* name;
    float age;
    float lifetime;
    float fade, fadeCurve;
    float sizeEnd, sizeCurve;
    float tempEnd, tempCurve;
    float size, density, temperature;
  };
  // With t = age / lifetime held to at most 1, a scale is 1 + (end - 1) · t^curve and the fade
  // factor is 1 - fade · t^curve, not below 0. In the second case t = 0.5: size 8 · (1 + 2 · 0.5)
  // = 16, fade factor 1 - 0.25 = 0.75, density 2 · 0.75 = 1.5. Temperature takes both its own
  // scale and the fade: 4 · 0.75 · 0.75 = 2.25.
  const CloudCase cases[] = {
      {"birth keeps the start values", 0.0f, 2.0f, 1.0f, 1.0f, 3.0f, 1.0f, 0.5f, 1.0f, 8.0f, 2.0f, 4.0f},
      {"half-way, squared fade", 1.0f, 2.0f, 1.0f, 2.0f, 3.0f, 1.0f, 0.5f, 1.0f, 16.0f, 1.5f, 2.25f},
      {"half-way, curved size and temperature", 1.0f, 2.0f, 0.0f, 1.0f, 5.0f, 2.0f, 3.0f, 3.0f,
       16.0f, 2.0f, 5.0f},
      {"past the end counts as the end", 5.0f, 2.0f, 0.5f, 1.0f, 2.0f, 1.0f, 1.0f, 1.0f, 16.0f, 1.0f, 2.0f},
      {"no lifetime counts as the end", 0.0f, 0.0f, 0.25f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 8.0f, 1.5f, 3.0f},
      {"fade beyond 1 clamps to nothing", 2.0f, 2.0f, 2.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 8.0f, 0.0f, 0.0f},
  };
  for (const CloudCase& c : cases) {
    SCOPED_TRACE(c.name);
    EmitterParams p = quietParams();
    p.densityFade = c.fade;
    p.densityFadeCurve = c.fadeCurve;
    p.sizeEndScale = c.sizeEnd;
    p.sizeCurve = c.sizeCurve;
    p.temperatureEndScale = c.tempEnd;
    p.temperatureCurve = c.tempCurve;
    ParticleSim sim;
    ParticleSim::Particle q{};
    q.position = {1.0f, 2.0f, 3.0f};
    q.velocity = {4.0f, 5.0f, 6.0f};
    q.age = c.age;
    // A lifetime of 0 gives no usable ratio, so that case expects t = 1: density 2 · (1 - 0.25) =
    // 1.5.
    q.lifetime = c.lifetime;
    q.size = 8.0f;
    q.density = 2.0f;
    q.temperature = 4.0f;
    q.color = {0.1f, 0.2f, 0.3f};
    sim.liveParticles.push_back(q);
    // Rebuilding directly keeps the age as set and skips removal, so a particle past its lifetime
    // can still be looked at.
    sim.rebuildCloud(p);
    ASSERT_EQ(sim.cloud.sizes.size(), 1u);
    EXPECT_FLOAT_EQ(sim.cloud.sizes[0], c.size);
    EXPECT_FLOAT_EQ(sim.cloud.densities[0], c.density);
    EXPECT_FLOAT_EQ(sim.cloud.temperatures[0], c.temperature);
    EXPECT_EQ(sim.cloud.positions[0].z, 3.0f);
    EXPECT_EQ(sim.cloud.velocities[0].y, 5.0f);
    EXPECT_EQ(sim.cloud.colors[0].x, 0.1f);
  }
}

// Everything at once: sphere births in a cone, turbulence, wind, drag, splitting, deaths.
EmitterParams busyParams(uint32_t seed) {
  EmitterParams p;
  p.rate = 300.0f;
  p.burstCount = 40.0f;
  p.shape = particle::kShapeSphere;
  // Lifetimes of at most 1.2 s against runs of 48 steps, or 2 s, make sure that particles die and
  // slots are reused during the run.
  p.lifetimeMin = 0.3f;
  p.lifetimeMax = 1.2f;
  p.coneAngle = 35.0f;
  p.turbulenceStrength = 15.0f;
  p.turbulenceFrequency = 0.02f;
  p.windVelocity = {30.0f, 0.0f, 0.0f};
  p.windCoupling = 0.5f;
  p.drag = 0.2f;
  p.splitRate = 50.0f;
  p.seed = seed;
  return p;
}

ParticleSim runBusy(uint32_t seed, int steps) {
  const EmitterParams p = busyParams(seed);
  ParticleSim sim;
  for (int i = 0; i < steps; ++i) {
    // After reset() lastTime is -1, so the clamp lets a first step start at time 0; from then on
    // it has no effect.
    sim.step(kDt24, std::max(sim.lastTime, 0.0), p, turnedFrame(), {3.0f, 0.0f, 1.0f});
  }
  return sim;
}

TEST(ParticleDeterminism, SameSeedSameBitsOtherSeedDiffers) {
  const ParticleSim a = runBusy(7, 48);
  const ParticleSim b = runBusy(7, 48);
  ASSERT_GT(a.liveParticles.size(), 100u);
  bool hasChildren = false;
  for (const ParticleSim::Particle& q : a.liveParticles) {
    hasChildren = hasChildren || q.generation == 1;
  }
  // Without children the bit comparison would say nothing about splitting.
  EXPECT_TRUE(hasChildren);
  EXPECT_TRUE(sameBits(a, b));
  const ParticleSim c = runBusy(8, 48);
  EXPECT_FALSE(sameBits(a, c));
}

TEST(ParticleDeterminism, ACopyContinuesExactlyLikeTheOriginal) {
  const EmitterParams p = busyParams(3);
  ParticleSim original = runBusy(3, 20);
  // The copy must own its particles and carry the fractions, counters and clock along. Shared
  // storage would be advanced twice a round, and a lost carry would shift later births.
  ParticleSim copy = original;
  for (int i = 0; i < 28; ++i) {
    original.step(kDt24, original.lastTime, p, turnedFrame(), {3.0f, 0.0f, 1.0f});
    copy.step(kDt24, copy.lastTime, p, turnedFrame(), {3.0f, 0.0f, 1.0f});
  }
  EXPECT_TRUE(sameBits(original, copy));
  // 20 steps and 28 more must equal 48 in one run, which also shows that stepping the copy in
  // between left the original untouched.
  EXPECT_TRUE(sameBits(original, runBusy(3, 48)));
}

TEST(ParticleStep, BackwardsTimeResetsAndZeroStepOnlyRebuilds) {
  EmitterParams p = quietParams();
  p.burstCount = 5.0f;
  ParticleSim sim;
  sim.step(kDt24, 0.0, p, Transform{}, {0, 0, 0});
  sim.step(kDt24, sim.lastTime, p, Transform{}, {0, 0, 0});
  EXPECT_EQ(sim.birthCount, 5u);

  // A zero step changes nothing but the cloud.
  p.sizeEndScale = 3.0f;
  const float before = sim.cloud.sizes[0];
  sim.step(0.0f, sim.lastTime, p, Transform{}, {0, 0, 0});
  EXPECT_EQ(sim.birthCount, 5u);
  // The particles have used only 2/24 of 100 seconds, so the new end scale moves the size very
  // little; the check therefore asks for growth and not for an amount.
  EXPECT_GT(sim.cloud.sizes[0], before);

  // Stepping from an earlier time starts over: the burst comes again.
  sim.step(kDt24, 0.0, p, Transform{}, {0, 0, 0});
  // The count is 5 and not 10 because the reset clears the counter before the burst fires again.
  EXPECT_EQ(sim.birthCount, 5u);
  ASSERT_EQ(sim.liveParticles.size(), 5u);
  EXPECT_EQ(sim.liveParticles[0].age, kDt24);
  EXPECT_DOUBLE_EQ(sim.lastTime, static_cast<double>(kDt24));

  sim.reset();
  EXPECT_TRUE(sim.liveParticles.empty());
  EXPECT_TRUE(sim.cloud.positions.empty());
  EXPECT_EQ(sim.birthCount, 0u);
  EXPECT_FALSE(sim.burstDone);
  // A clock of -1 lies before any start time from 0 on, so the next first step is not taken for a
  // jump backwards.
  EXPECT_EQ(sim.lastTime, -1.0);
}

}  // namespace
