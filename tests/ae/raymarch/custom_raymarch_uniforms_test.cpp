// Packing of the pass's uniform block from the frame's arguments (no device needed).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "src/ae/raymarch/custom_raymarch.h"
#include "src/ae/raymarch/custom_raymarch_internal.h"

namespace {

using smoke::CustomRaymarch;
using smoke::CustomRaymarchStatus;

// Checks how a frame's RunArgs become the pass's uniform block, and tests the helpers that size
// the dispatch, describe the location map and throttle the debug log. The packing tests start from
// baseArgs, change a few fields, pack and read single uniforms back. Both base matrices must stay
// invertible, because packing otherwise returns a failure status instead of Recorded.
CustomRaymarch::RunArgs baseArgs() {
  CustomRaymarch::RunArgs a;
  a.width = 1920;
  a.height = 1080;
  // A camera at (1, 2, 3) with a scaled, shifted projection.
  a.view = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, -2, -3, 1};
  a.projection = {2, 0, 0, 0, 0, -3, 0, 0, 0, 0, 1.0001f, 1, 0, 0, -1.0001f, 0};
  return a;
}

TEST(CustomRaymarchUniforms, InvertsMatricesAndTakesTheCameraFromTheInverse) {
  CustomRaymarch::Uniforms u;
  ASSERT_EQ(smoke::packCustomRaymarchUniforms(baseArgs(), u), CustomRaymarchStatus::Recorded);
  EXPECT_FLOAT_EQ(u.camWorldPos[0], 1.f);
  EXPECT_FLOAT_EQ(u.camWorldPos[1], 2.f);
  EXPECT_FLOAT_EQ(u.camWorldPos[2], 3.f);
  // The fourth component is expected to be 0, not the 1 that the inverse matrix holds beside its
  // translation.
  EXPECT_EQ(u.camWorldPos[3], 0.f);
  // projInv x proj = identity (column-major product).
  const auto p = baseArgs().projection;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      float s = 0.f;
      // Element (row r, column k) lies at k * 4 + r, so this sums row r of projInv against column
      // c of p.
      for (int k = 0; k < 4; ++k) s += u.projInv[k * 4 + r] * p[c * 4 + k];
      EXPECT_NEAR(s, r == c ? 1.f : 0.f, 1e-4f) << r << "," << c;
    }
}

TEST(CustomRaymarchUniforms, SingularMatricesFailWithTheirStatus) {
  CustomRaymarch::Uniforms u;
  auto a = baseArgs();
  a.view = {};
  EXPECT_EQ(smoke::packCustomRaymarchUniforms(a, u), CustomRaymarchStatus::ViewInvertFailed);
  // Starting again from baseArgs restores a valid view, so only the zeroed projection can fail
  // here.
  a = baseArgs();
  a.projection = {};
  EXPECT_EQ(smoke::packCustomRaymarchUniforms(a, u), CustomRaymarchStatus::ProjInvertFailed);
}

TEST(CustomRaymarchUniforms, ClampsCountsAndEncodesModes) {
  struct Case {
    int gradCount;
    float storedGrad;
    int samples;
    float storedSamples;
    int fireEnabled;
    bool independent;
    float fireMode;
  };
  // Gradient counts clamp to 0..16 (20 gives 16, -3 gives 0) and samples have a floor of 1. The
  // fire mode is 0 when fire is off, even with the independent flag set; any of the nonzero values
  // tried gives 1, or 2 when independent.
  const std::vector<Case> cases = {
      {20, 16.f, 0, 1.f, 0, true, 0.f},
      {-3, 0.f, -5, 1.f, 1, false, 1.f},
      {5, 5.f, 12, 12.f, 7, true, 2.f},
  };
  for (const Case& c : cases) {
    auto a = baseArgs();
    // The count goes into the first and last slots to show that the clamp is not limited to one of
    // them.
    a.emGradCount = {c.gradCount, 0, 0, c.gradCount};
    a.samplesPerPixel = c.samples;
    a.fireEnabled = c.fireEnabled;
    a.fireIndependent = c.independent;
    CustomRaymarch::Uniforms u;
    ASSERT_EQ(smoke::packCustomRaymarchUniforms(a, u), CustomRaymarchStatus::Recorded);
    EXPECT_EQ(u.emGradInfo[0], c.storedGrad);
    EXPECT_EQ(u.emGradInfo[3], c.storedGrad);
    EXPECT_EQ(u.ptParams[0], c.storedSamples);
    EXPECT_EQ(u.fireParams[0], c.fireMode);
  }
}

TEST(CustomRaymarchUniforms, HoldoutOnlyWhenWantedAndSized) {
  std::vector<float> depth(1920 * 1080, 5.f);
  struct Case {
    const float* data;
    uint32_t w, h;
    bool wanted;
    bool used;
  };
  // The depth image counts only if it is wanted, non-null and exactly the output's size from
  // baseArgs: 1919 columns against 1920 already turn it off.
  const std::vector<Case> cases = {
      {depth.data(), 1920, 1080, true, true},
      {depth.data(), 1919, 1080, true, false},
      {depth.data(), 1920, 1080, false, false},
      {nullptr, 1920, 1080, true, false},
  };
  for (const Case& c : cases) {
    auto a = baseArgs();
    a.holdoutDepth = c.data;
    a.holdoutWidth = c.w;
    a.holdoutHeight = c.h;
    a.holdoutWanted = c.wanted;
    CustomRaymarch::Uniforms u;
    ASSERT_EQ(smoke::packCustomRaymarchUniforms(a, u), CustomRaymarchStatus::Recorded);
    EXPECT_EQ(u.depthCutoff[2], c.used ? 1.f : 0.f) << c.w << "x" << c.h << " wanted " << c.wanted;
  }
}

TEST(CustomRaymarchUniforms, FrustumPlanesOnlyWhenGiven) {
  auto a = baseArgs();
  CustomRaymarch::Uniforms u;
  smoke::packCustomRaymarchUniforms(a, u);
  EXPECT_EQ(u.frustumInfo[0], 0.f);
  // Six planes of four floats. The check of frustumPlanes[5][3] below reads float 5 * 4 + 3 = 23,
  // the last one, so a copy that stops short shows up.
  std::vector<float> planes(24, 0.5f);
  a.frustumPlanes = planes.data();
  a.frustumMargin = 3.f;
  smoke::packCustomRaymarchUniforms(a, u);
  EXPECT_EQ(u.frustumInfo[0], 1.f);
  EXPECT_EQ(u.frustumInfo[1], 3.f);
  EXPECT_EQ(u.frustumPlanes[5][3], 0.5f);
}

TEST(CustomRaymarchUniforms, DispatchCoversTheOutputInEightByEightGroups) {
  struct Case {
    uint32_t w, h, x, y;
  };
  // Partial groups round up: 33 x 17 needs 5 x 3 groups, since 4 x 2 would cover only 32 x 16
  // pixels.
  for (const Case& c : std::vector<Case>{{1920, 1080, 240, 135}, {1, 1, 1, 1}, {9, 8, 2, 1}, {33, 17, 5, 3}}) {
    const auto g = smoke::customRaymarchDispatchSize(c.w, c.h);
    EXPECT_EQ(g[0], c.x);
    EXPECT_EQ(g[1], c.y);
    EXPECT_EQ(g[2], 1u);
  }
}

TEST(CustomRaymarchUniforms, LocationMapCoversTheLevelsBoxUnlessItIsEmptyOrTooLarge) {
  struct Case {
    const char* name;
    uint32_t blocks;
    FlowInt4 lo, hi;
    std::array<uint32_t, 4> header;
  };
  const uint32_t cap = smoke::kMaxLocationMapEntries;
  // The header is {1, x, y, z extents}, or all zeros when there is no map. The maximum is
  // exclusive: -3 to 1 gives 4 and 2 to 5 gives 3. Two rows guard the arithmetic: 2^30 - (-2^30) =
  // 2^31 does not fit a signed 32-bit int, and 65536 * 65536 * 2 = 2^33 would wrap to 0 in 32 bits
  // and look small.
  const Case cases[] = {
      {"a box off the origin", 12, {-3, 2, 5, 0}, {1, 5, 6, 1}, {1, 4, 3, 1}},
      {"one location", 1, {7, 7, 7, 0}, {8, 8, 8, 1}, {1, 1, 1, 1}},
      {"no blocks", 0, {0, 0, 0, 0}, {4, 4, 4, 1}, {}},
      {"a flat box", 3, {0, 0, 0, 0}, {3, 0, 1, 1}, {}},
      {"an inverted box", 3, {2, 0, 0, 0}, {1, 1, 1, 1}, {}},
      {"exactly the largest map", 5, {0, 0, 0, 0}, {1024, 1024, 1, 1}, {1, 1024, 1024, 1}},
      {"one row too many", 5, {0, 0, 0, 0}, {1024, 1025, 1, 1}, {}},
      {"a box spanning the integers", 2, {-(1 << 30), 0, 0, 0}, {1 << 30, 1, 1, 1}, {}},
      {"a product past 32 bits of small factors", 2, {0, 0, 0, 0}, {65536, 65536, 2, 1}, {}},
      {"more blocks than an entry names", 0x1FFFFFFFu, {0, 0, 0, 0}, {2, 2, 2, 1}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowSparseLevelParams level{};
    level.numLocations = c.blocks;
    level.globalLocationMin = c.lo;
    level.globalLocationMax = c.hi;
    const auto h = smoke::customRaymarchLocationMapHeader(level);
    EXPECT_EQ(h, c.header);
    // The product is widened to 64 bits first, so that an oversized map cannot wrap and pass this
    // check.
    if (h[0]) {
      EXPECT_LE(uint64_t(h[1]) * h[2] * h[3], cap);
    }
  }
}

TEST(CustomRaymarchUniforms, DebugBlockIsLoggedOnFirstCallsAndEverySixtieth) {
  std::vector<unsigned> logged;
  unsigned index = 0;
  // 130 consecutive calls span at least two multiples of 60 wherever the counter starts, which is
  // what the minimum of two logged calls below relies on.
  for (int i = 0; i < 130; ++i) {
    if (smoke::customRaymarchShouldLog(5, index)) logged.push_back(index);
  }
  // The counter is process-wide: count from wherever this process's calls have brought it.
  const unsigned first = logged.empty() ? 0u : logged.front();
  ASSERT_FALSE(logged.empty());
  // The first logged call is let through with any index, because going to mode 5 may itself count
  // as a change of mode.
  for (unsigned c : logged) EXPECT_TRUE(c <= 2 || c % 60 == 0 || c == first) << c;
  EXPECT_GE(logged.size(), 2u);
  // A change of mode logs at once.
  EXPECT_TRUE(smoke::customRaymarchShouldLog(3, index));
  // Mode 0 does not log, although going from 3 to 0 is a change too.
  EXPECT_FALSE(smoke::customRaymarchShouldLog(0, index));
}

}  // namespace
