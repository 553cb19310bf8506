// USER_CHANGED_PARAM through the host: the video-memory presets, the motion cell snapping and
// the fire palette write their values into the array, and the host stores what was flagged.
#include "src/ae/ui/param_reactions.h"
#include "src/ae/frames/sim_progress.h"
#include "src/ae/params/arb_values.h"
#include "src/ae/params/params_indices.h"
#include "tests/support/ae/velmoran_host.h"
#include "tests/support/scoped_environment.h"

namespace {

// Drives the parameter reactions by setting a control, reporting the change to the effect and
// reading back what the host stored. The list of written indices shows which controls the reaction
// flagged, and an empty list means it left them alone. The stored values are then read from the
// streams, so both the reaction and the host's storing are covered. The snapping rule is also
// tested directly, without a host.
class ParamReactions : public VelmoranHost {
 protected:
  WithoutGpu noGpu;  // nothing here renders
  // The new value has to be in place before the change is reported, because the reaction works
  // from the current parameters. Returns the indices written in response.
  std::vector<int> userChanges(int index, double value) {
    set(index, num(value));
    std::vector<int> written;
    EXPECT_EQ(fx->userChangedParam(index, 0, &written), PF_Err_NONE) << fx->lastError();
    return written;
  }
  double value(int index) { return fx->stream(index).constant().num[0]; }
};

TEST_F(ParamReactions, AVramPresetSetsItsFiveControlsAndCustomChangesNothing) {
  const int64_t before = velmoran::SimProgressManager::Get().lastParamChangeMs.load();
  EXPECT_TRUE(userChanges(smoke::kParamVramPreset, 1).empty()) << "Custom";
  EXPECT_GE(velmoran::SimProgressManager::Get().lastParamChangeMs.load(), before) << "the change is stamped";
  const std::vector<int> written = userChanges(smoke::kParamVramPreset, 5);  // 24 GB
  // The comparison covers the order of the indices as well as the set, and a sixth written control
  // would fail it.
  EXPECT_EQ(written, (std::vector<int>{smoke::kParamSmokeCellSize, smoke::kParamMotionCellSize, smoke::kParamBlockBudget,
                                       smoke::kParamSubSteps, smoke::kParamShadowQuality}));
  EXPECT_EQ(value(smoke::kParamSmokeCellSize), 5);
  EXPECT_EQ(value(smoke::kParamMotionCellSize), 20);
  EXPECT_EQ(value(smoke::kParamBlockBudget), 8192);
  EXPECT_EQ(value(smoke::kParamSubSteps), 60);
  EXPECT_EQ(value(smoke::kParamShadowQuality), 16);
}

TEST(MotionCellSnap, SnapsToAWholeRatioOfTheSmokeCellSize) {
  // The ratio of motion to smoke size goes to the nearest of 1, 2, 4 and 8 in these cases, and a
  // tie goes up: 30 / 10 = 3 becomes 4, so 40. Ratios below 1 become 1. With a smoke size of 0.05
  // the motion size comes back unchanged.
  const struct {
    double smoke, motion, snapped;
  } cases[] = {{10, 25, 20}, {10, 29.9, 20}, {10, 30, 40}, {10, 14.9, 10}, {10, 61, 80}, {10, 5, 10}, {0.05, 25, 25}};
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(velmoran::snappedMotionCellSize(c.smoke, c.motion), c.snapped) << c.smoke << " " << c.motion;
}

TEST_F(ParamReactions, TheMotionCellSizeSnapsAndAPaletteLoadsIntoTheGradient) {
  set(smoke::kParamSmokeCellSize, num(10));
  // The reaction rewrites the very control that was changed: 25 / 10 = 2.5 snaps to 2, which
  // stores 20.
  EXPECT_EQ(userChanges(smoke::kParamMotionCellSize, 25), std::vector<int>{smoke::kParamMotionCellSize});
  EXPECT_EQ(value(smoke::kParamMotionCellSize), 20);
  EXPECT_TRUE(userChanges(smoke::kParamMotionCellSize, 40).empty()) << "already a whole ratio";

  EXPECT_EQ(userChanges(smoke::kParamFirePalette, 4), std::vector<int>{smoke::kParamFireGradient});  // Blue Hot
  smoke::FireGradientArb stored, preset = smoke::defaultFireGradient();
  ASSERT_TRUE(smoke::fireGradLoadPreset(preset, 4));
  const std::vector<uint8_t> bytes = host.handles().bytes(fx->stream(smoke::kParamFireGradient).constant().arb);
  // Must hold before the copy below, which reads sizeof stored bytes from the vector whatever its
  // length.
  ASSERT_EQ(bytes.size(), sizeof stored);
  std::memcpy(&stored, bytes.data(), sizeof stored);
  EXPECT_EQ(std::memcmp(&stored, &preset, sizeof stored), 0);
  // The popup still held 4 from above, so this is a real change of choice that must not overwrite
  // the loaded gradient.
  EXPECT_TRUE(userChanges(smoke::kParamFirePalette, 3).empty()) << "Custom keeps the gradient";
}

}  // namespace
