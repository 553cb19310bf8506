// Every frame of a steadily emitting shot advances the same simulated time: the change between
// consecutive frames grows smoothly with the plume instead of alternating between odd and even
// frames.
#include <cmath>

#include "tests/support/ae/engine_fixture.h"

namespace {

using enginetest::EngineTest;

constexpr uint32_t kWide = 64;
constexpr uint32_t kHigh = 36;
constexpr int kFrames = 12;
// The first frames start the plume; their changes follow no trend.
constexpr size_t kFirstJudged = 3;

double meanChange(const std::vector<float>& a, const std::vector<float>& b) {
  double sum = 0.0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::fabs(double(a[i]) - double(b[i]));
  return a.empty() ? 0.0 : sum / double(a.size());
}

TEST_F(EngineTest, EveryFrameOfASteadyShotChangesAsMuchAsItsNeighbours) {
  struct Case {
    int stepsPerSecond;
    int substeps;  // at 24 frames a second
  };
  for (const Case c : {Case{60, 3}, Case{120, 5}, Case{48, 2}}) {
    SCOPED_TRACE(::testing::Message() << "Sub-Steps " << c.stepsPerSecond);
    engine().rebuildGrid(session);
    smoke::SmokeParams record = enginetest::defaultRecord();
    record.stepsPerSecond = c.stepsPerSecond;
    const smoke::FlowEngineParams p = params(record);
    ASSERT_EQ(p.substeps, c.substeps);
    const smoke::FlowCamera cam =
        smoke::buildFlowCamera(enginetest::compositionCamera(), kWide, kHigh, 1.0f, 20000.0f);
    std::vector<std::vector<float>> frames;
    for (int f = 0; f < kFrames; ++f) {
      WGPUTexture t = renderView(p, cam, kWide, kHigh, f, 1);
      ASSERT_NE(t, nullptr) << "frame " << f;
      frames.push_back(pixels(t));
      ASSERT_EQ(frames.back().size(), size_t(kWide) * kHigh * 4);
    }
    // change[i]: from frame i to frame i + 1.
    std::vector<double> change;
    for (int f = 1; f < kFrames; ++f) change.push_back(meanChange(frames[f - 1], frames[f]));

    // Each change against the mean of its neighbours, and those differences summed with
    // alternating signs: frames that advance unequal times make every other change larger.
    double alternation = 0.0, total = 0.0;
    for (size_t i = kFirstJudged; i + 1 < change.size(); ++i) {
      const double neighbours = 0.5 * (change[i - 1] + change[i + 1]);
      ASSERT_GT(neighbours, 0.0) << "frames " << i << " to " << i + 2 << " move";
      EXPECT_NEAR(change[i] / neighbours, 1.0, 0.25)
          << "frames " << i << "-" << i + 1 << " change " << change[i] << " between " << change[i - 1] << " and "
          << change[i + 1];
      alternation += (i % 2 == 0 ? 1.0 : -1.0) * (change[i] - neighbours);
      total += change[i];
    }
    EXPECT_LT(std::fabs(alternation / total), 0.1) << "odd and even frames change alike";
  }
}

}  // namespace
