/*
 * Exercises the function that steps one slot's particle simulation to a requested time and copies
 * the resulting cloud into that slot's point emitter record, along with the helpers that choose
 * sub-steps and voxels per point. FeedSession holds the simulations, records and statistics, and
 * Feed calls the function on it with arguments a test can change. The session remembers earlier
 * calls, so their order matters: a later time adds steps, an earlier one starts the simulation
 * over, and an unchanged request keeps the arrays. Tests with several calls build on the state
 * left by the one before.
 */
#include "src/ae/particles/particle_feed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using particle::EmitterParams;
using particle::Transform;

// The members of the simulation session that the feed reads and writes.
struct FeedSession {
  smoke::PointInstance points[4];
  particle::ParticleSim particles[4];
  uint64_t gridGeneration = 0;
  // The statistics start at -1, which no real width or size gives, so a test can tell that a call
  // left them alone.
  float maxPointWidth = -1.0f;
  uint32_t voxelsPerPoint = 0;
  float particleSizeRange[2] = {-1.0f, -1.0f};
};

constexpr float kFeedDt24 = 1.0f / 24.0f;

// Equal lifetime limits remove the spread, and 50 lies far beyond the second or so simulated by
// the tests that have births, so ageing does not thin the clouds.
EmitterParams emitter() {
  EmitterParams p;
  p.rate = 48.0f;
  p.burstCount = 10.0f;
  p.lifetimeMin = p.lifetimeMax = 50.0f;
  p.density = 2.0f;
  return p;
}

// One feed request with the test's defaults; the time is given per call.
struct Feed : smoke::ParticleFeedRequest {
  // The coupling rates are all different, so two arguments passed in the wrong order show up in
  // the emitter record.
  Feed() {
    params = emitter();
    dt = kFeedDt24;
    smokeCoupleRate = 11.0f;
    temperatureCoupleRate = 12.0f;
    velocityCoupleRate = 13.0f;
    cellSize = 5.0f;
    fuelAmount = 3.0f;
    fuelCoupleRate = 14.0f;
  }

  int operator()(FeedSession& s, int slot, double at) const {
    return smoke::fillParticleEmitter(s, slot, params, transform, emitterVelocity, at, dt, smokeCoupleRate,
                                      temperatureCoupleRate, velocityCoupleRate, cellSize, fuelFromParticles,
                                      fuelAmount, fuelCoupleRate);
  }
};

TEST(ParticleFeed, StepsInWholeStepsFromZeroAndResetsWhenTimeGoesBack) {
  struct Request {
    double time;
    int steps;
    bool reset;  // the simulation started over
  };
  // A request is rounded to the nearest whole step of 1/24. 1.01 is 24.24 steps and adds none to
  // the 24 already done; 0.53 is 12.72 steps, rounds to 13 and adds one to the 12. The requests
  // run in order on one session, so 0.5 after 1.0 starts over and needs 12 steps from zero.
  const Request requests[] = {{1.0, 24, false}, {1.01, 0, false}, {1.0, 0, false},
                              {0.5, 12, true},  {0.53, 1, false}, {0.0, 0, true}};
  FeedSession s;
  const Feed feed;
  uint64_t births = 0;
  for (const Request& r : requests) {
    SCOPED_TRACE(r.time);
    const uint64_t before = s.particles[1].birthCount;
    EXPECT_EQ(feed(s, 1, r.time), r.steps);
    const particle::ParticleSim& sim = s.particles[1];
    EXPECT_EQ(sim.birthCount < before, r.reset);
    // Within half a step of the request, on the grid of whole steps.
    const double reached = std::max(sim.lastTime, 0.0);
    // lastTime is -1 until a first step is taken, as after the final request for time 0, so it is
    // raised to 0 before the comparison.
    EXPECT_LE(std::fabs(reached - r.time), kFeedDt24 / 2.0 + 1e-9);
    births = sim.birthCount;
  }
  EXPECT_EQ(births, 0u);
  EXPECT_FALSE(s.points[1].active);
}

// Going back must leave nothing of the longer run behind, random state included: the live
// particles have to match those of a new session bit for bit, not just in number.
TEST(ParticleFeed, ResetResimulatesTheSameStateAsAFreshRun) {
  FeedSession replayed;
  FeedSession fresh;
  const Feed feed;
  feed(replayed, 0, 1.0);
  feed(replayed, 0, 0.5);
  feed(fresh, 0, 0.5);
  const particle::ParticleSim& a = replayed.particles[0];
  const particle::ParticleSim& b = fresh.particles[0];
  ASSERT_EQ(a.liveParticles.size(), b.liveParticles.size());
  EXPECT_EQ(std::memcmp(a.liveParticles.data(), b.liveParticles.data(),
                        a.liveParticles.size() * sizeof(particle::ParticleSim::Particle)),
            0);
  EXPECT_EQ(a.lastTime, b.lastTime);
}

TEST(ParticleFeed, ZeroTimeStepMeansOneTwentyFourth) {
  FeedSession s;
  Feed feed;
  feed.dt = 0.0f;
  EXPECT_EQ(feed(s, 0, 1.0), 24);
  EXPECT_EQ(s.particles[0].lastTime, 24.0 * static_cast<double>(kFeedDt24));
}

// One call takes at most 200000 steps. With a step of 1 the time equals the step count, and with
// no births the long runs stay cheap. A request for 200001 stops one short and leaves the
// simulation in a state from which the next call goes on.
TEST(ParticleFeed, StepBoundHoldsAtItsEdge) {
  Feed feed;
  feed.params.rate = 0.0f;
  feed.params.burstCount = 0.0f;
  feed.dt = 1.0f;
  {
    FeedSession s;
    EXPECT_EQ(feed(s, 0, 200000.0), 200000);
    EXPECT_EQ(s.particles[0].lastTime, 200000.0);
    EXPECT_EQ(feed(s, 0, 200000.0), 0);
  }
  {
    FeedSession s;
    EXPECT_EQ(feed(s, 0, 200001.0), 200000);
    EXPECT_EQ(s.particles[0].lastTime, 200000.0);
    // The lag is caught up on the next call.
    EXPECT_EQ(feed(s, 0, 200001.0), 1);
    EXPECT_EQ(s.particles[0].lastTime, 200001.0);
  }
}

TEST(ParticleFeed, FillsTheSlotRecordFromTheCloud) {
  FeedSession s;
  Feed feed;
  feed.params.sizeMin = 1.0f;
  feed.params.sizeMax = 2.0f;
  feed.params.densityFade = 0.5f;
  feed.params.temperatureEndScale = 3.0f;
  s.gridGeneration = 5;
  feed(s, 2, 0.5);
  const smoke::PointInstance& pt = s.points[2];
  const particle::PointCloud& cloud = s.particles[2].cloud;
  const size_t n = cloud.positions.size();
  ASSERT_GT(n, 10u);
  ASSERT_TRUE(pt.active);

  // Point data is the cloud bit for bit; fuel ÷ smoke names the slot.
  float widest = 0.0f;
  float fastest = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    const particle::Vec3 v = cloud.velocities[i];
    fastest = std::max(fastest, std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z));
    EXPECT_EQ(std::memcmp(&pt.pointPositionData[i], &cloud.positions[i], sizeof(FlowFloat3)), 0);
    EXPECT_EQ(std::memcmp(&pt.pointVelocityData[i], &cloud.velocities[i], sizeof(FlowFloat3)), 0);
    EXPECT_EQ(pt.pointWidthData[i], cloud.sizes[i]);
    EXPECT_EQ(pt.pointSmokeData[i], cloud.densities[i]);
    EXPECT_EQ(pt.pointTemperatureData[i], cloud.temperatures[i]);
    // With fuelFromParticles off, fuel is the smoke density times a factor that depends on the
    // slot, here 2 for slot 2.
    EXPECT_EQ(pt.pointFuelData[i], cloud.densities[i] * 2.0f);
    widest = std::max(widest, cloud.sizes[i]);
  }
  EXPECT_TRUE(pt.pointColorData.empty());

  const FlowEmitterPointParams& p = pt.params;
  EXPECT_EQ(p.luid, smoke::kPointEmitterLuidBase + 2u);
  EXPECT_EQ(p.enabled, 1u);
  EXPECT_EQ(p.velocityIsWorldSpace, 1u);
  EXPECT_EQ(p.allocateMask, 1u);
  EXPECT_EQ(p.widthScale, 1.0f);
  EXPECT_EQ(p.numSubSteps, smoke::particleSubSteps(kFeedDt24, fastest, 5.0f, widest));
  EXPECT_EQ(p.voxelsPerPoint, 8u);  // widths of at most 2 in cells of 5
  EXPECT_EQ(p.coupleRateSmoke, 11.0f);
  EXPECT_EQ(p.coupleRateTemperature, 12.0f);
  EXPECT_EQ(p.coupleRateVelocity, 13.0f);
  EXPECT_EQ(p.coupleRateFuel, 11.0f);  // fuel follows the smoke rate unless it comes from the particles
  EXPECT_EQ(std::memcmp(&p.localToWorld, &FlowFloat4x4_identity, sizeof(FlowFloat4x4)), 0);
  // The parameters hold raw pointers into the record's own vectors, so these must not be
  // reallocated without setting the pointers again. The arrays share one version number, which
  // goes up with each fill.
  const struct {
    const void* data;
    FlowUint64 count;
    FlowUint64 version;
    const void* expected;
  } arrays[] = {
      {p.pointPositions, p.pointPositionsCount, p.pointPositionsVersion, pt.pointPositionData.data()},
      {p.pointWidths, p.pointWidthsCount, p.pointWidthsVersion, pt.pointWidthData.data()},
      {p.pointVelocities, p.pointVelocitiesCount, p.pointVelocitiesVersion, pt.pointVelocityData.data()},
      {p.pointSmokes, p.pointSmokesCount, p.pointSmokesVersion, pt.pointSmokeData.data()},
      {p.pointTemperatures, p.pointTemperaturesCount, p.pointTemperaturesVersion, pt.pointTemperatureData.data()},
      {p.pointFuels, p.pointFuelsCount, p.pointFuelsVersion, pt.pointFuelData.data()},
  };
  for (const auto& a : arrays) {
    EXPECT_EQ(a.data, a.expected);
    EXPECT_EQ(a.count, n);
    EXPECT_EQ(a.version, pt.pointsVersion);
  }
  // Everything else keeps the solver's defaults.
  EXPECT_EQ(p.pointColors, nullptr);
  EXPECT_EQ(p.pointAllocateMasksCount, 0u);
  EXPECT_EQ(p.velocity.z, 100.0f);
  EXPECT_EQ(p.streamingBatchSize, 1048576u);
  EXPECT_EQ(p.enableStreaming, 0u);

  EXPECT_EQ(s.maxPointWidth, widest);
  EXPECT_EQ(s.voxelsPerPoint, 8u);
  EXPECT_EQ(s.particleSizeRange[0], 1.0f);
  EXPECT_EQ(s.particleSizeRange[1], 2.0f);
  EXPECT_EQ(pt.cachedGridGeneration, 5);
  // The cached time is the one the simulation reached, not the one requested, so nearby requests
  // that round to the same step can match it.
  EXPECT_EQ(pt.cachedTime, s.particles[2].lastTime);
}

TEST(ParticleFeed, FuelFromParticlesScalesWithTheFadedDensity) {
  struct FuelCase {
    const char* name;
    float density;
    float fuelAmount;
  };
  const FuelCase cases[] = {{"density 2", 2.0f, 3.0f}, {"density 0.5", 0.5f, 1.5f}, {"no density", 1e-7f, 3.0f}};
  for (const FuelCase& c : cases) {
    SCOPED_TRACE(c.name);
    FeedSession s;
    Feed feed;
    feed.fuelFromParticles = true;
    feed.fuelAmount = c.fuelAmount;
    feed.params.density = c.density;
    feed.params.densityFade = 0.8f;
    feed(s, 3, 0.25);
    const smoke::PointInstance& pt = s.points[3];
    ASSERT_FALSE(pt.pointFuelData.empty());
    for (size_t i = 0; i < pt.pointFuelData.size(); ++i) {
      // Fuel is the amount scaled by how much of the initial density is left: with density 2 and
      // amount 3, a point faded to 1 gets 3 * 1 / 2 = 1.5. An initial density of at most 1e-6
      // gives zero fuel instead of a division by almost nothing. The comparison is exact, so the
      // order of multiplication and division matters.
      const float expected = c.density <= 1e-6f ? 0.0f : c.fuelAmount * pt.pointSmokeData[i] / c.density;
      EXPECT_EQ(pt.pointFuelData[i], expected);
    }
    EXPECT_EQ(pt.params.coupleRateFuel, 14.0f);
  }
}

TEST(ParticleFeed, UnchangedRequestsKeepTheArraysAndFollowOnlyTheRates) {
  FeedSession s;
  Feed feed;
  feed(s, 0, 0.5);
  const uint64_t version = s.points[0].pointsVersion;
  const FlowFloat3* data = s.points[0].pointPositionData.data();

  // Same time, new rates: a cache hit.
  feed.smokeCoupleRate = 21.0f;
  feed.velocityCoupleRate = 23.0f;
  s.maxPointWidth = -7.0f;
  // 0.51 is 12.24 steps and rounds to the 12 already done, so nothing is stepped or copied. The
  // coupling rates are still written, because they are not part of what decides on a refill.
  EXPECT_EQ(feed(s, 0, 0.51), 0);
  EXPECT_EQ(s.points[0].pointsVersion, version);
  EXPECT_EQ(s.points[0].pointPositionData.data(), data);
  EXPECT_EQ(s.points[0].params.coupleRateSmoke, 21.0f);
  EXPECT_EQ(s.points[0].params.coupleRateFuel, 21.0f);
  EXPECT_EQ(s.points[0].params.coupleRateVelocity, 23.0f);
  EXPECT_EQ(s.maxPointWidth, -7.0f);  // statistics are those of the last fill

  // Every part of the cache key forces a refill.
  struct Change {
    const char* name;
    void (*apply)(FeedSession&, Feed&);
  };
  // The changes pile up on one session and one request, so each is measured against the version
  // just before it. Time stays at 0.5 throughout, which means the refill comes from the change and
  // not from a step. The initial density matters even without a step because fuel is computed from
  // it.
  const Change changes[] = {
      {"grid rebuilt", [](FeedSession& fs, Feed&) { fs.gridGeneration++; }},
      {"fuel source", [](FeedSession&, Feed& f) { f.fuelFromParticles = !f.fuelFromParticles; }},
      {"fuel amount", [](FeedSession&, Feed& f) { f.fuelAmount += 1.0f; }},
      {"initial density", [](FeedSession&, Feed& f) { f.params.density += 1.0f; }},
      {"inactive record", [](FeedSession& fs, Feed&) { fs.points[0].active = false; }},
      {"arrays changed elsewhere", [](FeedSession& fs, Feed&) { fs.points[0].pointFuelData.pop_back(); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    const uint64_t before = s.points[0].pointsVersion;
    c.apply(s, feed);
    feed(s, 0, 0.5);
    EXPECT_EQ(s.points[0].pointsVersion, before + 1);
    EXPECT_TRUE(s.points[0].active);
    EXPECT_EQ(s.points[0].pointFuelData.size(), s.particles[0].cloud.positions.size());
    EXPECT_EQ(feed(s, 0, 0.5), 0);
    EXPECT_EQ(s.points[0].pointsVersion, before + 1);  // and then hits again
  }

  // A step refills.
  const uint64_t before = s.points[0].pointsVersion;
  EXPECT_EQ(feed(s, 0, 0.55), 1);
  EXPECT_EQ(s.points[0].pointsVersion, before + 1);
}

TEST(ParticleFeed, NoParticlesDisablesTheRecord) {
  FeedSession s;
  Feed feed;
  feed(s, 1, 0.5);
  ASSERT_TRUE(s.points[1].active);
  const uint64_t version = s.points[1].pointsVersion;
  s.maxPointWidth = -3.0f;

  feed.params.rate = 0.0f;
  feed.params.burstCount = 0.0f;
  // The version goes up even though the arrays are now empty, so a reader comparing versions
  // notices the change. The parameters return to the solver's defaults apart from the luid, which
  // still names the slot, and the session's statistics stay untouched.
  feed(s, 1, 0.25);  // back in time: reset, and nothing is born
  const smoke::PointInstance& pt = s.points[1];
  EXPECT_FALSE(pt.active);
  EXPECT_EQ(pt.pointsVersion, version + 1);
  EXPECT_TRUE(pt.pointPositionData.empty());
  EXPECT_TRUE(pt.pointWidthData.empty());
  EXPECT_TRUE(pt.pointVelocityData.empty());
  EXPECT_TRUE(pt.pointSmokeData.empty());
  EXPECT_TRUE(pt.pointTemperatureData.empty());
  EXPECT_TRUE(pt.pointFuelData.empty());
  EXPECT_EQ(pt.params.enabled, 0u);
  EXPECT_EQ(pt.params.pointPositions, nullptr);
  EXPECT_EQ(pt.params.pointPositionsCount, 0u);
  EXPECT_EQ(pt.params.coupleRateSmoke, FlowEmitterPointParams_default.coupleRateSmoke);
  EXPECT_EQ(pt.params.luid, smoke::kPointEmitterLuidBase + 1u);
  EXPECT_EQ(s.maxPointWidth, -3.0f);
}

// An index outside 0 to 3 must return before touching any slot: a lastTime of -1 and a version of
// 0 are the values of a new session.
TEST(ParticleFeed, SlotsOutsideTheSessionAreIgnored) {
  FeedSession s;
  const Feed feed;
  for (int slot : {-1, 4, 100}) {
    EXPECT_EQ(feed(s, slot, 1.0), 0);
  }
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(s.particles[k].lastTime, -1.0);
    EXPECT_EQ(s.points[k].pointsVersion, 0u);
  }
  EXPECT_EQ(s.maxPointWidth, -1.0f);
}

TEST(ParticleFeed, SlotsAreIndependentWithTheirOwnLuids) {
  FeedSession s;
  const Feed feed;
  for (int k = 0; k < 4; ++k) {
    feed(s, k, 0.25 * (k + 1));
  }
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(s.points[k].params.luid, smoke::kPointEmitterLuidBase + static_cast<uint64_t>(k));
    EXPECT_NEAR(s.particles[k].lastTime, 0.25 * (k + 1), kFeedDt24 / 2.0);
  }
}

TEST(ParticleFeed, VoxelsPerPointAtTheEdges) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct VoxelCase {
    const char* name;
    float width;
    float cell;
    uint64_t points;
    uint32_t voxels;
  };
  // Widths up to 1.5 cells give 8 voxels; wider points give an odd cube, such as 5³ at 1.501
  // cells. The cube is then held to a cap of 4000000 / points, rounded down and kept between 64
  // and 32768. For 123 points the cap is 32520, for 4001 it is 999. The lower limit of 64 belongs
  // to the cap and not to the result, which is why small points still get 8.
  const VoxelCase cases[] = {
      {"1.5 cells is small", 15.0f, 10.0f, 1, 8},
      {"just above 1.5 cells: 5³", 15.01f, 10.0f, 1, 125},
      {"2.5 cells: 7³", 25.0f, 10.0f, 1, 343},
      {"not a number", nan, 10.0f, 1, 8},
      {"cube above 32768 is capped", 200.0f, 10.0f, 1, 32768},
      {"4M/122 is above 32768", 200.0f, 10.0f, 122, 32768},
      {"4M/123 = 32520", 200.0f, 10.0f, 123, 32520},
      {"4M/4000 = 1000", 200.0f, 10.0f, 4000, 1000},
      {"4M/4001 = 999", 200.0f, 10.0f, 4001, 999},
      {"4M/62500 = 64", 200.0f, 10.0f, 62500, 64},
      {"never below 64", 200.0f, 10.0f, 62501, 64},
      {"never below 64, even past 4M points", 200.0f, 10.0f, 5000000, 64},
      {"cube below the cap", 25.0f, 10.0f, 1000, 343},
      {"cap below a small cube", 25.0f, 10.0f, 62500, 64},
      {"largest ratio whose cube fits", 1048575.0f, 1.0f, 1000, 4000},
      {"a cube past 64 bits gives 9", 1048577.0f, 1.0f, 1000, 9},
      {"infinite width gives 9", inf, 10.0f, 1000, 9},
  };
  for (const VoxelCase& c : cases) {
    EXPECT_EQ(smoke::particleVoxelsPerPoint(c.width, c.cell, c.points), c.voxels) << c.name;
  }
}

TEST(ParticleFeed, VoxelCapFollowsThePointCountThroughTheFeed) {
  struct CapCase {
    float burst;
    uint32_t voxels;
  };
  // Points 200 wide in cells of 10 span 20 cells, so their cube exceeds the cap and the cap
  // decides. One step is enough for the whole burst to be born, which makes the point count equal
  // to the burst.
  for (const CapCase& c : {CapCase{4000.0f, 1000u}, CapCase{4001.0f, 999u}}) {
    FeedSession s;
    Feed feed;
    feed.params.rate = 0.0f;
    feed.params.burstCount = c.burst;
    feed.params.sizeMin = feed.params.sizeMax = 200.0f;
    feed.cellSize = 0.05f;  // not above 0.1: cells of 10
    feed(s, 0, kFeedDt24);
    ASSERT_EQ(s.points[0].pointPositionData.size(), static_cast<size_t>(c.burst));
    EXPECT_EQ(s.points[0].params.voxelsPerPoint, c.voxels);
    EXPECT_EQ(s.voxelsPerPoint, c.voxels);
  }
}

TEST(ParticleFeed, SubStepsKeepTheFastestPointWithinACell) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct SubStepCase {
    const char* name;
    float dt, speed, cell, width;
    uint32_t subSteps;
  };
  // Sub-steps are the distance travelled in a step over the distance allowed per sub-step, rounded
  // up and kept between 1 and 6. At 0.1 * 250 = 25, cells of 10 need 3 sub-steps, but points 20
  // wide need just 2.
  const SubStepCase cases[] = {
      {"at rest", 0.1f, 0.0f, 10.0f, 1.0f, 1},
      {"one cell per step", 0.1f, 100.0f, 10.0f, 1.0f, 1},
      {"2.5 cells", 0.1f, 250.0f, 10.0f, 1.0f, 3},
      {"wide points travel further per sub-step", 0.1f, 250.0f, 10.0f, 20.0f, 2},
      {"at most 6", 1.0f, 1e6f, 10.0f, 1.0f, 6},
      {"not a number", 0.1f, nan, 10.0f, 1.0f, 1},
  };
  for (const SubStepCase& c : cases) {
    EXPECT_EQ(smoke::particleSubSteps(c.dt, c.speed, c.cell, c.width), c.subSteps) << c.name;
  }

  FeedSession s;
  Feed feed;
  feed.params.burstCount = 5.0f;
  feed.params.rate = 0.0f;
  // Equal speed limits and no gravity hold the points at 590, so the step covers about 24.6, or
  // 4.9 cells of 5. Above 600 it would cover more than 5 cells and need a sixth sub-step.
  feed.params.speedMin = feed.params.speedMax = 590.0f;
  feed.params.gravity = {0.0f, 0.0f, 0.0f};
  feed.params.sizeMin = feed.params.sizeMax = 1.0f;
  feed.cellSize = 5.0f;
  feed(s, 0, kFeedDt24);
  EXPECT_EQ(s.points[0].params.numSubSteps, 5u);  // 590/24 is just under 5 cells of 5
}

}  // namespace
