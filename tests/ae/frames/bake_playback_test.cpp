// A bake of a composition that only plays a volume series: each baked frame is the frame a live
// render of it alone gives (its file alone), not one carrying the smoke of the files before.
#include "tests/ae/frames/bake_run_fixture.h"

#include <algorithm>
#include <cstdlib>

#include "platform/ae/host/smart_render.h"
#include "tests/ae/frames/moving_sphere.h"
#include "tests/support/scratch_folder.h"

namespace {

using baketest::BakeHost;

TEST_F(BakeHost, ABakedVolumePlaybackFrameIsTheFrameRenderedAlone) {
  testsupport::ScratchFolder dir("velmoran_baked_volume");
  const std::string file = frames_test::writeMovingSphere(dir.path());
  ASSERT_FALSE(HasFailure());
  // The camera frames the 500-unit volume about 20 px across; coarse cells keep the grid small.
  load(8, 4,
       R"({"name": "Camera 1", "kind": "camera", "camera": {"type": "perspective", "zoom": 100},
           "transform": {"position": [16, 9, -2500]}},)",
       R"j(, "Emitter 1 > Type": "VDB (beta)", "Emitter 1 > VDB File": ")j" + file +
           R"j(", "Auto-Scale to Comp": false, "Smoke Cell Size (px)": 50, "Motion Cell Size (px)": 100)j");
  if (HasFatalFailure()) return;
  ASSERT_EQ(bake(), PF_Err_NONE);
  const auto [read, baked] = baketest::load(bakeId, 3, liveKey(3), 32, 18, 4);
  ASSERT_TRUE(read) << "frame 3 is baked";

  // Frame 3 alone, live: the bake and the session set aside (the load forgot any earlier camera).
  smoke::bake::clear(bakeId);
  TearDown();
  const aehost::FrameRender live = aehost::renderFrame(*fx, 3 * host.comp.timeStep, 8);
  ASSERT_EQ(live.err, PF_Err_NONE) << live.failedStep;
  const PF_EffectWorld& w = live.output->view();
  ASSERT_EQ(w.width, 32);
  ASSERT_EQ(w.height, 18);
  std::size_t differing = 0, lit = 0;
  int worst = 0;
  for (int32_t y = 0; y < w.height; ++y) {
    const auto* row = static_cast<const uint8_t*>(w.data) + std::ptrdiff_t(y) * w.rowbytes;
    for (std::size_t i = 0; i < std::size_t(w.width) * 4; ++i) {
      const int b = baked.bytes[std::size_t(y) * std::size_t(baked.stride()) + i];
      differing += row[i] != b ? 1 : 0;
      worst = std::max(worst, std::abs(int(row[i]) - b));
      lit += row[i] != 0 ? 1 : 0;
    }
  }
  EXPECT_GT(lit, 0u) << "the volume is drawn";
  EXPECT_EQ(differing, 0u) << "baked frame 3 differs from frame 3 rendered alone, by up to " << worst;
}

}  // namespace
