// A moving sphere emitter on the software device: each frame it lays smoke along the whole path
// it travels, and a state restored from a snapshot sweeps on from the restored frame's place,
// not from wherever the grid stood last.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "tests/support/ae/engine_fixture.h"

// Named: the folder's test sources are built as one unit.
namespace sweeptest {

using enginetest::EngineTest;

constexpr uint32_t kWide = 96;
constexpr uint32_t kHigh = 54;
constexpr float kRadius = 30.0f;
constexpr float kRow = 540.0f;  // the path runs along the composition's middle row

// Smoke that stays where it is laid: no rise, no fall, no stirring, no emitted velocity.
smoke::SmokeParams stillAirRecord() {
  smoke::SmokeParams p = enginetest::defaultRecord();
  p.heatRise = 0.0f;
  p.smokeWeight = 0.0f;
  p.gravity = 0.0f;
  p.vorticityStrength = 0.0f;
  p.turbulenceStrength = 0.0f;
  smoke::SmokeParams::EmitterSlot& e = p.emitters[0];
  e.type = 0;
  e.radius = kRadius;
  e.velocity[0] = e.velocity[1] = e.velocity[2] = 0.0f;
  e.inheritMotion = 0.0f;
  e.smokeStrength = 60.0f;
  return p;
}

// The sphere moving along the middle row from x0 (one frame earlier) to x1.
smoke::FlowEngineParams moving(float x0, float x1, int stepsPerSecond = 48) {
  smoke::SmokeParams p = stillAirRecord();
  p.stepsPerSecond = stepsPerSecond;
  smoke::SmokeParams::EmitterSlot& e = p.emitters[0];
  const float from[3] = {x0, kRow, 0.0f}, to[3] = {x1, kRow, 0.0f};
  std::memcpy(e.prevPosition, from, sizeof from);
  std::memcpy(e.position, to, sizeof to);
  return smoke::buildFlowParams(p, 1, 24);
}

class EmitterSweep : public EngineTest {
 protected:
  std::vector<float> frame(int f, uint64_t hash, const smoke::FlowEngineParams& p,
                           const FlowSimSnapshotCPU* restore = nullptr) {
    const smoke::FlowCamera cam = smoke::buildFlowCamera(enginetest::compositionCamera(), kWide, kHigh, 1.0f, 20000.0f);
    WGPUTexture t = renderView(p, cam, kWide, kHigh, f, hash, {}, restore);
    return t != nullptr ? pixels(t) : std::vector<float>{};
  }
};

// The image column of composition x at depth 0, for the fixture's camera (fovY 0.6 at 2000 px).
int columnOf(float x) {
  const float halfWidth = 2000.0f * std::tan(0.3f) * float(kWide) / float(kHigh);
  return int(std::lround(0.5f * float(kWide) * (1.0f + (x - 960.0f) / halfWidth)));
}

float alphaAt(const std::vector<float>& texels, int column) {
  return texels[(size_t(kHigh / 2) * kWide + size_t(column)) * 4 + 3];
}

// The columns between the two places (inclusive) that show no smoke on the middle row.
std::vector<int> gaps(const std::vector<float>& texels, float x0, float x1) {
  std::vector<int> out;
  for (int c = columnOf(std::min(x0, x1)); c <= columnOf(std::max(x0, x1)); ++c)
    if (!(alphaAt(texels, c) > 0.0f)) out.push_back(c);
  return out;
}

TEST_F(EmitterSweep, OneFrameLaysSmokeAlongTheWholePathAndNowhereElse) {
  struct Case {
    const char* name;
    int stepsPerSecond;  // 2 or 5 substeps a frame
    float x0, x1;
  };
  for (const Case& c : {Case{"two substeps, rightwards", 48, 560.0f, 1360.0f},
                        Case{"five substeps, leftwards", 120, 1300.0f, 700.0f}}) {
    SCOPED_TRACE(c.name);
    engine().rebuildGrid(session);
    const smoke::FlowEngineParams p = moving(c.x0, c.x1, c.stepsPerSecond);
    ASSERT_EQ(p.substeps, c.stepsPerSecond / 24);
    const std::vector<float> texels = frame(0, 1, p);
    ASSERT_EQ(texels.size(), size_t(kWide) * kHigh * 4);
    EXPECT_EQ(gaps(texels, c.x0, c.x1), std::vector<int>{}) << "columns without smoke between the two places";
    // Two radii and a column beyond either end, nothing: the sweep starts where the sphere was.
    const float reach = 2.0f * kRadius + 1200.0f / float(kHigh);
    const float lo = std::min(c.x0, c.x1) - reach, hi = std::max(c.x0, c.x1) + reach;
    for (int col = 0; col < int(kWide); ++col) {
      if (col > columnOf(lo) && col < columnOf(hi)) continue;
      EXPECT_EQ(alphaAt(texels, col), 0.0f) << "column " << col << " lies off the path";
    }
  }
}

TEST_F(EmitterSweep, FrameAfterAScrubBackEqualsTheFrameRenderedStraight) {
  // 150 px a frame with a radius of 30: frames that each drew one sphere would leave gaps.
  auto x = [](int f) { return 400.0f + 150.0f * float(f); };
  auto at = [&](int f) { return moving(x(f > 0 ? f - 1 : 0), x(f)); };
  const uint64_t hash = 5;
  for (int f = 0; f <= 2; ++f) ASSERT_FALSE(frame(f, hash, at(f)).empty()) << "frame " << f;
  FlowSimSnapshotCPU* atTwo = engine().snapshotAfterRender(session);
  ASSERT_NE(atTwo, nullptr);
  const std::vector<float> straight = frame(3, hash, at(3));
  ASSERT_EQ(straight.size(), size_t(kWide) * kHigh * 4);
  EXPECT_EQ(gaps(straight, x(0), x(3)), std::vector<int>{}) << "one unbroken trail over frames 0 to 3";
  // The grid runs on to frame 6, so what the emitters last saw lies three frames ahead.
  for (int f = 4; f <= 6; ++f) ASSERT_FALSE(frame(f, hash, at(f)).empty()) << "frame " << f;

  ASSERT_FALSE(frame(2, hash, at(2), atTwo).empty());
  ASSERT_EQ(session->simFrame, 2);
  const std::vector<float> again = frame(3, hash, at(3));
  ASSERT_EQ(again.size(), straight.size());
  size_t differing = 0;
  for (size_t i = 0; i < straight.size(); ++i) differing += std::memcmp(&straight[i], &again[i], sizeof(float)) != 0;
  EXPECT_EQ(differing, 0u) << "of " << straight.size() << " texel channels differ after the scrub back";
  FlowGrid_destroySimSnapshotCPU(atTwo);
}

}  // namespace sweeptest
