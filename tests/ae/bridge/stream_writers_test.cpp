// The stream writers through the stand-in host's stream suites: what they write, what they skip,
// how they make values safe for the host, and that a missing suite comes back as an error.
#include <cmath>
#include <limits>

#include "src/ae/bridge/param_maps.h"
#include "src/ae/bridge/stream_writers.h"
#include "src/ae/params/arb_values.h"
#include "tests/ae/bridge/bridge_host.h"

namespace {

using smoke::emitterParam;
using smoke::EmitterField;

class StreamWriters : public BridgeHost {
 protected:
  smoke::SmokeParams record() { return read(0); }
  // Reads the stored constant, not a value sampled at a time, and only its first component; popups
  // therefore come back in the host's one-based numbering.
  double hostNumber(int index) { return fx->stream(index).constant().num[0]; }
};

// Position, radius and half size all differ from the last record, yet only two writes are counted,
// because the position has keyframes. One changed component of the half size is enough to write
// that parameter, and it counts as one write.
TEST_F(StreamWriters, AKeyframedPositionIsLeftAloneWhileItsNeighboursAreWritten) {
  const int position = emitterParam(0, EmitterField::Position);
  key(position, 0, num(1, 2, 3));
  key(position, 1, num(4, 5, 6));
  const smoke::SmokeParams last = record();
  smoke::SmokeParams next = last;
  next.emitters[0].position[0] = 700;
  next.emitters[0].radius = 55;
  next.emitters[0].halfSize[1] = 33;
  const smoke::StreamWrites w = smoke::commitEmitterCollidersAEGP(*suites, pluginId, effect, next, last, false);
  EXPECT_EQ(w.err, A_Err_NONE);
  EXPECT_EQ(w.count, 2);
  EXPECT_EQ(writtenParams(), (std::vector<int>{emitterParam(0, EmitterField::Radius), emitterParam(0, EmitterField::HalfSize)}));
  EXPECT_EQ(fx->stream(position).keyframes().size(), 2u) << "the animation stays";
  EXPECT_EQ(hostNumber(emitterParam(0, EmitterField::Radius)), 55);
  const float xyz[3] = {9, 9, 9};
  // The single-point writer skips an animated parameter too, so the protection does not depend on
  // going through the commit.
  EXPECT_EQ(smoke::setEffectPointAEGP(*suites, pluginId, effect, position, xyz).count, 0);
  EXPECT_EQ(openStreams(), 0u);
}

// The record counts popup choices from 0 and the host from 1, so 3 is stored as 4 and 1 as 2.
TEST_F(StreamWriters, ZeroBasedPopupsReachTheHostOneBased) {
  const smoke::SmokeParams last = record();
  smoke::SmokeParams next = last;
  next.emitters[0].type = 3;           // Torus
  next.emitters[1].emitParticles = 1;  // Particles
  EXPECT_EQ(smoke::commitEmitterCollidersAEGP(*suites, pluginId, effect, next, last, false).count, 2);
  EXPECT_EQ(hostNumber(emitterParam(0, EmitterField::Type)), 4);
  EXPECT_EQ(hostNumber(emitterParam(1, EmitterField::Emission)), 2);
}

TEST_F(StreamWriters, OnlyWhatDiffersIsWrittenUnlessForced) {
  const smoke::SmokeParams last = record();
  smoke::SmokeParams next = last;
  next.emitters[1].colorMid[2] = 0.25f;
  EXPECT_EQ(smoke::commitEmitterCollidersAEGP(*suites, pluginId, effect, next, last, false).count, 1);
  EXPECT_EQ(writtenParams(), std::vector<int>{132});
  EXPECT_NEAR(fx->stream(132).constant().num[2], 0.25, 1e-6);
  // The commit changes one colour component, and the stored alpha must still be opaque.
  EXPECT_EQ(fx->stream(132).constant().num[3], 1) << "alpha";

  host.services.journal.clear();
  EXPECT_EQ(smoke::commitFireGradAEGP(*suites, pluginId, effect, next, last, false).count, 0);
  EXPECT_EQ(smoke::commitFireGradAEGP(*suites, pluginId, effect, next, last, true).count, 1);
  next.colliders[2].velocityBoost = last.colliders[2].velocityBoost + 1;
  // The comparison is between the two records passed in, not with the host: the new boost has not
  // been written yet, but next against itself yields nothing.
  EXPECT_EQ(smoke::commitEmitterCollidersAEGP(*suites, pluginId, effect, next, next, false).count, 0);
  // Drops the forced gradient write, which would otherwise show up in the list checked below.
  host.services.journal.clear();
  EXPECT_EQ(smoke::commitEmitterCollidersAEGP(*suites, pluginId, effect, next, last, false).count, 2);
  EXPECT_EQ(writtenParams(), (std::vector<int>{132, 562})) << "emitters first, then the colliders";
  EXPECT_EQ(openStreams(), 0u);
}

// Stops come in as red, green, blue, position, and are stored position first. Of twenty stops the
// first sixteen are kept without resampling, so the last stored position is 15/19, about 0.79, not
// 1.
TEST_F(StreamWriters, GradientsAreWrittenWithAtMostSixteenStopsAndNeverWithFewerThanTwo) {
  float stops[20][4];
  for (int i = 0; i < 20; ++i) {
    stops[i][0] = 0.01f * i, stops[i][1] = 0.5f, stops[i][2] = 0.25f, stops[i][3] = i / 19.0f;
  }
  const int gradient = emitterParam(2, EmitterField::SmokeGradient);
  // Taken before the first write, so that the final count shows both the one stored value and that
  // the two rejected calls leaked no handle.
  const std::size_t handles = host.handles().liveCount();
  EXPECT_EQ(smoke::setEffectArbAEGP(*suites, pluginId, effect, gradient, 20, stops).count, 1);
  smoke::FireGradientArb arb;
  const std::vector<uint8_t> bytes = host.handles().bytes(fx->stream(gradient).constant().arb);
  ASSERT_EQ(bytes.size(), sizeof arb);
  std::memcpy(&arb, bytes.data(), sizeof arb);
  EXPECT_EQ(arb.version, 1);
  EXPECT_EQ(arb.count, 16);
  EXPECT_EQ(arb.selected, -1);
  EXPECT_FLOAT_EQ(arb.stops[15].x, 15 / 19.0f) << "position first in the host's value";
  EXPECT_FLOAT_EQ(arb.stops[15].r, 0.15f);
  EXPECT_EQ(smoke::setEffectArbAEGP(*suites, pluginId, effect, gradient, 1, stops).count, 0);
  // One NaN among the five stops passed rejects the whole gradient; the bad stop is not dropped or
  // replaced.
  stops[3][1] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(smoke::setEffectArbAEGP(*suites, pluginId, effect, gradient, 5, stops).count, 0);
  EXPECT_EQ(host.handles().liveCount(), handles + 1) << "the host's copy of the value, nothing of the writer";
  EXPECT_EQ(openStreams(), 0u);
}

// What the record may hold is not always something the host may take.
TEST_F(StreamWriters, UnsafeValuesAreRejectedOrClamped) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const int type = emitterParam(0, EmitterField::Type);      // popup of 6
  const int radius = emitterParam(0, EmitterField::Radius);  // 1..1000
  struct Case {
    int index;
    double value;
    int written;
    double stored;
  } cases[] = {
      {type, nan, 0, 1},  {type, inf, 0, 1},     {type, 1e12, 1, 6},   {type, -1e12, 1, 1},   {type, 2.6, 1, 3},
      {radius, -inf, 0, 3}, {radius, 5e9, 1, 1000}, {radius, 0, 1, 1}, {smoke::kParamBlockBudget, 1e15, 1, 32768},
  };
  // The rows share one host, so each starts from what the previous row stored. A row with no write
  // is compared with the value read just before, and its stored column is not used. Finite values
  // are clamped and popups rounded: 2.6 becomes choice 3, and a radius of 5e9 becomes 1000.
  for (const Case& c : cases) {
    const double before = hostNumber(c.index);
    EXPECT_EQ(smoke::setEffectScalarAEGP(*suites, pluginId, effect, c.index, c.value).count, c.written)
        << "#" << c.index << " " << c.value;
    EXPECT_EQ(hostNumber(c.index), c.written ? c.stored : before) << "#" << c.index << " " << c.value;
  }
  const float bad[3] = {1, std::numeric_limits<float>::infinity(), 2};
  EXPECT_EQ(smoke::setEffectPointAEGP(*suites, pluginId, effect, emitterParam(0, EmitterField::Velocity), bad).count, 0);
  EXPECT_EQ(openStreams(), 0u);
}

TEST_F(StreamWriters, AMissingSuiteIsAnErrorNotAnExceptionAndLeavesNothingOpen) {
  host.suites().remove(AEGP_KeyframeSuite4::kName, AEGP_KeyframeSuite4::kVersion);
  // A suite handler keeps the suites it has already acquired, so a new one is needed to meet the
  // removal.
  AEGP_SuiteHandler fresh(host.basicSuite());
  const smoke::SmokeParams p = record();
  smoke::StreamWrites w;
  // Both records are the same, so only the force flag makes the commit attempt any writes.
  EXPECT_NO_THROW(w = smoke::commitEmitterCollidersAEGP(fresh, pluginId, effect, p, p, true));
  EXPECT_EQ(w.count, 0);
  EXPECT_EQ(w.err, PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(smoke::setEffectScalarAEGP(fresh, pluginId, effect, 16, 5).err, PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(openStreams(), 0u);
}

}  // namespace
